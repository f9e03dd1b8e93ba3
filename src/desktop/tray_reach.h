// Keeping the window reachable as the tray host comes and goes: a window put
// away with no host to show its icon is minimised instead of hidden, and hidden
// again once a host is back.
#pragma once

#include "systray.h"

namespace norvo {

// The window as the frame loop sees it.
struct WindowSeen {
    bool visible = false;  // shown on screen (GLFW_VISIBLE)
    bool iconified = false;
    bool minimised_for_host = false;  // the program minimised it for lack of a host
};

enum class WindowMove { None, ShowMinimised, Hide };

// What to do with the window for the host's state; `host_wait_over` says an
// Unknown host has been waited for long enough.
WindowMove reach_move(SystrayHost host, bool host_wait_over, const WindowSeen &window);

}  // namespace norvo
