// The tray's front in a program that has no tray module beside it (as when the
// package's module is missing): the window must still come up when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "systray.h"

namespace {

void no_action(std::uint32_t) {}

// Polls `done` for at most five seconds.
template <typename F>
bool within_5s(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::atomic<int> g_shows{0};

TEST(TrayWithoutModule, ShowingTheWindowReachesItDirectly)
{
    systray_set_main_window({.show = [] { ++g_shows; }, .hide = [] {}});
    // Asked for before the tray thread has found that it has no module, then after.
    systray_init(no_action, nullptr, 0, 0);
    systray_show_main();
    ASSERT_TRUE(within_5s([] { return systray_host() == SystrayHost::Absent; }));
    EXPECT_TRUE(within_5s([] { return g_shows.load() >= 1; })) << "queued request lost";
    const int before = g_shows.load();
    systray_show_main();
    EXPECT_EQ(g_shows.load(), before + 1);
    // A call shown meanwhile is dropped, not sent to a module that is not there.
    systray_notify_call(1, "101", "Jean", "Ligne 1");
}

}  // namespace
