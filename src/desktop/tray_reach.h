// Keeping a put-away window reachable while the tray host comes and goes: a
// window hidden in the tray with no host to show the icon is shown minimised,
// and a window minimised that way is hidden again when a host comes back,
// unless the user brought it back in between.
#pragma once

#include "systray.h"

namespace norvo {

// How the program last put the window away.
enum class PutAway {
    No,                // on screen, or minimised by the user: theirs
    ToTray,            // hidden, the tray's icon brings it back
    MinimisedForHost,  // minimised by the program because no tray host showed the icon
};

struct WindowReach {
    PutAway put_away = PutAway::No;
    // The window was seen minimised since the program minimised it. Until then
    // a shown window is the program's own move still under way (the window
    // manager maps it before it iconifies it), not the user bringing it back.
    bool seen_minimised = false;
};

// The window as the window system shows it now.
struct WindowSeen {
    bool shown = false;      // mapped and not minimised
    bool minimised = false;  // iconified
};

enum class WindowMove { None, ShowMinimised, Hide };

struct ReachStep {
    WindowReach next;
    WindowMove move = WindowMove::None;
};

// One pass of the frame loop. `grace_over` is false while a start waits to
// learn whether a tray host will show the icon (an Unknown host is not acted on).
ReachStep reach_step(WindowReach reach, SystrayHost host, bool grace_over, WindowSeen seen);

}  // namespace norvo
