#include "desktop/tray_reach.h"

namespace norvo {

WindowMove reach_move(SystrayHost host, bool host_wait_over, const WindowSeen &window)
{
    if (host == SystrayHost::Present) {
        // Only a window still minimised as the program left it: one the user
        // brought back stays where it is.
        return window.minimised_for_host && window.iconified ? WindowMove::Hide : WindowMove::None;
    }
    if (host == SystrayHost::Unknown && !host_wait_over)
        return WindowMove::None;
    return window.visible || window.iconified ? WindowMove::None : WindowMove::ShowMinimised;
}

}  // namespace norvo
