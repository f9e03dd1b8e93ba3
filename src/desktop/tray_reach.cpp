/*
 * Decides one pass without touching the window: stored state plus current observations give the
 * next state and at most one move, so the caller has to carry `next` forward.
 */
#include "desktop/tray_reach.h"

namespace norvo {

ReachStep reach_step(WindowReach reach, SystrayHost host, bool grace_over, WindowSeen seen)
{
    switch (reach.put_away) {
    case PutAway::No: break;
    case PutAway::ToTray:
        if (host == SystrayHost::Absent || (host == SystrayHost::Unknown && grace_over))
            return {{PutAway::MinimisedForHost, false}, WindowMove::ShowMinimised};
        break;
    case PutAway::MinimisedForHost:
        if (seen.minimised)
            reach.seen_minimised = true;
        else if (seen.shown && reach.seen_minimised)
            return {{PutAway::No, false}, WindowMove::None};  // the user brought it back
        // Tested after the user's own restore, so a returning host cannot hide it again.
        if (host == SystrayHost::Present)
            return {{PutAway::ToTray, false}, WindowMove::Hide};
        break;
    }
    return {reach, WindowMove::None};
}

}  // namespace norvo
