// The application's side of the tray: the call id kept for the hang-up button,
// texts handed to the tray, and what each action code does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fake_systray.h"
#include "app/tray_bridge.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

std::string widget_call()
{
    std::lock_guard lock(norvo::WIDGET_CALL.lock);
    return norvo::WIDGET_CALL.id;
}

}  // namespace

TEST(NotifyTrayCall, StoresTheCallIdAndPassesTextsWithNulAsEmpty)
{
    FAKE_SYSTRAY.calls.clear();
    norvo::notify_tray_call(1, "call-7", "0612345678", "Jean Dupont", "Ligne 1");
    EXPECT_EQ(widget_call(), "call-7");
    norvo::notify_tray_call(2, "call-8", "06\0 12"s, "Jean\0"s, "\0"s);
    EXPECT_EQ(widget_call(), "call-8");
    norvo::notify_tray_call(0, "", "", "", "");
    EXPECT_EQ(widget_call(), "");

    const std::vector<FakeSystray::NotifyCall> expected{
        {1, "0612345678", "Jean Dupont", "Ligne 1"},
        {2, "", "", ""},
        {0, "", "", ""},
    };
    EXPECT_EQ(FAKE_SYSTRAY.calls, expected);
}

TEST(OnTrayAction, QueuesEveryCodeButQuitAndDropsThemWhenNobodyListens)
{
    // No queue yet: nothing to send to, nothing breaks.
    norvo::on_tray_action(SYSTRAY_ANSWER);

    auto rx = norvo::open_tray_action_queue();
    norvo::notify_tray_call(0, "", "", "", "");
    norvo::on_tray_action(SYSTRAY_ANSWER);
    // An empty call id hangs up nothing; a stored one is handed to the engine,
    // which is not running here, so nothing happens beyond the queue.
    norvo::on_tray_action(SYSTRAY_HANGUP);
    norvo::notify_tray_call(2, "call-9", "0612345678", "", "00:12");
    norvo::on_tray_action(SYSTRAY_HANGUP);
    EXPECT_EQ(rx.recv_for(1s), 3u);
    EXPECT_EQ(rx.recv_for(1s), 4u);
    EXPECT_EQ(rx.recv_for(1s), 4u);
    EXPECT_EQ(rx.try_recv(), std::nullopt);

    // A new queue replaces the old one; a queue whose receiver is gone drops codes.
    auto rx2 = norvo::open_tray_action_queue();
    norvo::on_tray_action(SYSTRAY_ANSWER);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_EQ(rx2.try_recv(), 3u);
    { auto gone = std::move(rx2); }
    norvo::on_tray_action(SYSTRAY_ANSWER);
}

TEST(OnTrayActionDeathTest, QuitRemovesTheIconAndEndsWithStatusZeroAfterTheGrace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(norvo::on_tray_action(SYSTRAY_QUIT), testing::ExitedWithCode(0), "systray_destroy");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
}
