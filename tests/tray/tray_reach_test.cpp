// The window kept reachable while the tray host comes and goes.
#include "desktop/tray_reach.h"

#include <gtest/gtest.h>

namespace norvo {
namespace {

// HIDDEN and MINIMISED both have shown false, so only the minimised flag tells a window that is
// away from one that is iconified.
constexpr WindowSeen HIDDEN{.shown = false, .minimised = false};
constexpr WindowSeen SHOWN{.shown = true, .minimised = false};
constexpr WindowSeen MINIMISED{.shown = false, .minimised = true};

TEST(TrayReach, EachPassFollowsTheHostAndTheWindow)
{
    // The second member is seen_minimised. It separates just_minimised from minimised: until a
    // pass has seen the window iconified, a SHOWN window counts as the program's own move still
    // under way. After that, SHOWN means the user brought it back, and the state falls to none.
    constexpr WindowReach none{PutAway::No, false};
    constexpr WindowReach in_tray{PutAway::ToTray, false};
    constexpr WindowReach just_minimised{PutAway::MinimisedForHost, false};
    constexpr WindowReach minimised{PutAway::MinimisedForHost, true};
    struct Case {
        const char *what;
        WindowReach reach;
        SystrayHost host;
        bool grace_over;
        WindowSeen seen;
        WindowReach next;
        WindowMove move;
    };
    // grace_over decides only the two Unknown rows: false leaves the window in the tray, true
    // brings it out minimised. An Absent host brings it out even with the grace still running.
    const Case cases[] = {
        {"in the tray, host there", in_tray, SystrayHost::Present, true, HIDDEN, in_tray, WindowMove::None},
        {"in the tray, host gone", in_tray, SystrayHost::Absent, false, HIDDEN, just_minimised,
         WindowMove::ShowMinimised},
        {"hidden start, host not known yet", in_tray, SystrayHost::Unknown, false, HIDDEN, in_tray, WindowMove::None},
        {"hidden start, no host after the grace", in_tray, SystrayHost::Unknown, true, HIDDEN, just_minimised,
         WindowMove::ShowMinimised},
        {"minimised for the host, host back", minimised, SystrayHost::Present, true, MINIMISED, in_tray,
         WindowMove::Hide},
        {"still being minimised, host back", just_minimised, SystrayHost::Present, true, SHOWN, in_tray,
         WindowMove::Hide},
        {"minimising under way: mapped, not iconified yet", just_minimised, SystrayHost::Absent, true, SHOWN,
         just_minimised, WindowMove::None},
        {"the minimising seen", just_minimised, SystrayHost::Absent, true, MINIMISED, minimised, WindowMove::None},
        {"the user brought it back", minimised, SystrayHost::Absent, true, SHOWN, none, WindowMove::None},
        {"the user brought it back as the host returned", minimised, SystrayHost::Present, true, SHOWN, none,
         WindowMove::None},
        {"the user's window, host back", none, SystrayHost::Present, true, MINIMISED, none, WindowMove::None},
        {"the user's window, host gone", none, SystrayHost::Absent, true, SHOWN, none, WindowMove::None},
    };
    // Each row supplies its own starting state, so the rows don't depend on their order. Both
    // members of next are compared, since just_minimised and minimised differ only in the second.
    for (const Case &c : cases) {
        const ReachStep step = reach_step(c.reach, c.host, c.grace_over, c.seen);
        EXPECT_EQ(step.move, c.move) << c.what;
        EXPECT_EQ(step.next.put_away, c.next.put_away) << c.what;
        EXPECT_EQ(step.next.seen_minimised, c.next.seen_minimised) << c.what;
    }
}

// The host leaves and returns twice; the window manager shows the window for a
// pass before it iconifies it each time. The program's own moves never pass for
// the user's, so the second return hides the window again too.
TEST(TrayReach, AHostLeavingAndReturningTwiceHidesTheWindowEachTime)
{
    WindowReach reach{PutAway::ToTray, false};
    // Feeds each resulting state into the next call, so unlike the table this checks the passes as
    // a chain. The grace is over throughout.
    const auto pass = [&reach](SystrayHost host, WindowSeen seen) {
        const ReachStep step = reach_step(reach, host, true, seen);
        reach = step.next;
        return step.move;
    };
    // One round goes from {ToTray, false} to {MinimisedForHost, false} when the host leaves, stays
    // there while SHOWN, turns to {MinimisedForHost, true} once iconified, and returns to {ToTray,
    // false} with the host. The second round needs that flag cleared: left true, its SHOWN pass
    // would be read as the user's doing.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(pass(SystrayHost::Absent, HIDDEN), WindowMove::ShowMinimised) << round;
        EXPECT_EQ(pass(SystrayHost::Absent, SHOWN), WindowMove::None) << round;
        EXPECT_EQ(pass(SystrayHost::Absent, MINIMISED), WindowMove::None) << round;
        EXPECT_EQ(pass(SystrayHost::Present, MINIMISED), WindowMove::Hide) << round;
        EXPECT_EQ(pass(SystrayHost::Present, HIDDEN), WindowMove::None) << round;
    }
    // Had a pass been taken for the user's, the state would have ended at PutAway::No.
    EXPECT_EQ(reach.put_away, PutAway::ToTray);
}

}  // namespace
}  // namespace norvo
