// Bringing the main window to the user when a start or an activation asks for
// it, the way the launcher that asked wants it done.
#pragma once

#include "desktop/single_instance.h"

struct GLFWwindow;

namespace norvo {

// Window's thread: restores, shows and raises the window. With a startup id
// (or, failing one, an activation token: on XWayland the desktop hands it to
// X11 programs as their startup id) the window carries it as _NET_STARTUP_ID,
// the activation request carries the id's timestamp, so that the window
// manager's focus-stealing rule sees the user's own click, and the launcher's
// startup notification is ended. Without one, the window is focused as before.
void raise_window(GLFWwindow *window, const Activation &activation);

// The timestamp a startup id carries ("…_TIME<decimal>"), 0 when none.
unsigned long startup_id_time(const std::string &startup_id);

}  // namespace norvo
