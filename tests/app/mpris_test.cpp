// What the media player's keys do to the calls, and what it shows for them.
#include <gtest/gtest.h>

#include <string>

#include "desktop/mpris.h"

namespace norvo {
namespace {

using Status = PlayerState::Status;

// The id is repeated inside the peer text, so an expected "Julie (b)" proves which of two legs was
// picked. Whether the leg counts as incoming follows from its state, so an Active leg made here
// counts as one dialled from this side.
CallLeg leg(const std::string &id, LegState state, bool on_hold = false)
{
    CallLeg l;
    l.id = id;
    l.peer = "Julie (" + id + ")";
    l.incoming = state == LegState::Incoming;
    l.state = state;
    l.on_hold = on_hold;
    return l;
}

// "answer a", "hangup a", "resume a", or "none".
std::string described(const std::optional<CallAction> &action)
{
    // The action's kind and its call id become one string, so a single comparison checks both. No
    // case expects "other", so a kind not handled here makes the case fail.
    if (!action)
        return "none";
    if (const auto *a = std::get_if<CallAction::Answer>(&action->kind))
        return "answer " + a->call;
    if (const auto *h = std::get_if<CallAction::Hangup>(&action->kind))
        return "hangup " + h->call;
    if (const auto *r = std::get_if<CallAction::Resume>(&action->kind))
        return "resume " + r->call;
    return "other";
}

TEST(MediaPlayer, KeysAnswerAndEndTheCallTheWorkspaceShows)
{
    // The four strings are the expected results for PlayPause, Play, Pause and Stop, in that
    // order. PlayPause and Play differ on a held call: the first gives "hangup a", the second
    // "resume a". An empty state means a default PlayerState.
    const struct {
        const char *what;
        std::vector<CallLeg> legs;
        std::optional<std::string> focus;
        PlayerState state;
        const char *play_pause, *play, *pause, *stop;
    } cases[] = {
        {"no call", {}, {}, {}, "none", "none", "none", "none"},
        {"ringing", {leg("a", LegState::Incoming)}, {}, {Status::Ringing, "Julie (a)"},
         "answer a", "answer a", "none", "hangup a"},
        {"in a call", {leg("a", LegState::Active)}, "a", {Status::InCall, "Julie (a)"},
         "hangup a", "none", "none", "hangup a"},
        {"on hold", {leg("a", LegState::Active, true)}, "a", {Status::OnHold, "Julie (a)"},
         "hangup a", "resume a", "none", "hangup a"},
        {"dialling", {leg("a", LegState::Outgoing)}, "a", {Status::InCall, "Julie (a)"},
         "hangup a", "none", "none", "hangup a"},
        // A waiting call during a call: the keys act on the one ringing.
        {"call waiting", {leg("a", LegState::Active), leg("b", LegState::Incoming)}, "a",
         {Status::Ringing, "Julie (b)"}, "answer b", "answer b", "none", "hangup b"},
    };
    for (const auto &c : cases) {
        // A fresh manager for each case keeps legs and focus from leaking into the next. They are
        // assigned directly, without engine events, and the actions are only described, not
        // carried out.
        CallManager calls{CallCommands{}};
        calls.legs = c.legs;
        calls.focus = c.focus;
        EXPECT_EQ(player_state(calls), c.state) << c.what;
        EXPECT_EQ(described(call_action_for(calls, PlayerCommand::PlayPause)), c.play_pause) << c.what;
        EXPECT_EQ(described(call_action_for(calls, PlayerCommand::Play)), c.play) << c.what;
        EXPECT_EQ(described(call_action_for(calls, PlayerCommand::Pause)), c.pause) << c.what;
        EXPECT_EQ(described(call_action_for(calls, PlayerCommand::Stop)), c.stop) << c.what;
    }
}

}  // namespace
}  // namespace norvo
