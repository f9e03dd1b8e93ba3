// The call model driven by engine events and user actions, with the engine
// commands recorded and a hand-moved clock.
#include <gtest/gtest.h>

#include <ostream>

#include "calls/calls.h"
#include "common/result.h"

namespace norvo {

// Readable failure messages for effect lists.
void PrintTo(const CallEffect &e, std::ostream *os)
{
    // Each effect prints with the values that == compares, so a failed list comparison shows which
    // field differs. The visitor has no catch-all case, so a new kind of effect stops the build
    // here until it gets its own text.
    std::visit(overloaded{
                   [&](const CallEffect::StartRinging &x) { *os << "StartRinging(" << x.waiting << ")"; },
                   [&](const CallEffect::StopRinging &) { *os << "StopRinging"; },
                   [&](const CallEffect::NotifyIncoming &x) {
                       *os << "NotifyIncoming(" << x.call << ", " << x.peer << ", " << x.name << ", " << x.line << ")";
                   },
                   [&](const CallEffect::FocusLine &x) { *os << "FocusLine(" << x.line << ")"; },
                   [&](const CallEffect::AddHistory &x) {
                       *os << "AddHistory(" << x.direction << ", " << x.peer << ", " << x.duration_secs << ")";
                   },
                   [&](const CallEffect::CallsEnded &) { *os << "CallsEnded"; },
                   [&](const CallEffect::Log &x) { *os << "Log(" << x.text << ")"; },
               },
               e.kind);
}

}  // namespace norvo

using namespace norvo;
using std::chrono::seconds;
using Effects = std::vector<CallEffect>;
using Sent = std::vector<std::string>;

namespace {

// These two effects carry no data, so one shared value of each serves in every expected list.
const CallEffect STOP{CallEffect::StopRinging{}};
const CallEffect ENDED{CallEffect::CallsEnded{}};

CallEffect history(std::string direction, std::string peer, std::uint32_t secs)
{
    // The two pairs of braces build the AddHistory alternative first and then the CallEffect
    // around its variant. The strings are taken by value so that they can be moved in.
    return {CallEffect::AddHistory{std::move(direction), std::move(peer), secs}};
}

CallEffect log_line(std::string text) { return {CallEffect::Log{std::move(text)}}; }

// Every command becomes one line of text, so a test compares what the engine got.
CallCommands recording(Sent &sent)
{
    CallCommands c;
    // The lambda keeps a reference to the caller's list, and each command below holds a copy of
    // the lambda. The list must therefore outlive the CallManager that receives these commands.
    auto put = [&sent](std::string line) { sent.push_back(std::move(line)); };
    c.dial = [put](std::string_view t) { put("dial " + std::string(t)); };
    c.answer = [put](std::string_view id) { put("answer " + std::string(id)); };
    c.hangup = [put](std::string_view id) { put("hangup " + std::string(id)); };
    c.set_hold = [put](std::string_view id, bool h) { put("hold " + std::string(id) + (h ? " on" : " off")); };
    c.set_mute = [put](bool m) { put(m ? "mute on" : "mute off"); };
    c.transfer = [put](std::string_view id, std::string_view t) {
        put("transfer " + std::string(id) + " " + std::string(t));
    };
    c.attended_transfer = [put](std::string_view id, std::string_view o) {
        put("attended " + std::string(id) + " " + std::string(o));
    };
    c.conference = [put] { put("conference"); };
    c.send_dtmf = [put](std::string_view id, char32_t k) {
        // The key is written as its code point, so U'#' reads "dtmf a 35". A key outside ASCII
        // would stay readable in a failure message too.
        put("dtmf " + std::string(id) + " " + std::to_string(static_cast<unsigned>(k)));
    };
    c.select_line = [put](int line) { put("line " + std::to_string(line)); };
    return c;
}

class Calls : public testing::Test {
protected:
    Sent sent;
    // The clock moves only when a test adds to it, so durations are exact. It starts well above
    // zero, which keeps an instant taken from it distinct from a default CallInstant.
    CallInstant clock = CallInstant{} + seconds(5000);
    // This member must stay after sent: the commands refer to that list, and members are destroyed
    // in reverse order. The lambda reads clock at each call, so a test that moves the clock is
    // seen at once.
    CallManager calls{recording(sent), [this] { return clock; }};

    Effects incoming(const std::string &id, unsigned line = 0, const std::string &name = "")
    {
        // The caller's number is 100 for every id, so an expected peer is "100" without a name and
        // "Aurore (100)" with one.
        return calls.on_event({SipEvent::CallIncoming{id, line, "sip:100@pbx.example;transport=tls", name}});
    }
    Effects outgoing(const std::string &id, unsigned line = 0)
    {
        return calls.on_event({SipEvent::CallOutgoing{id, line, "sip:200@pbx.example", "Ventes"}});
    }
    Effects established(const std::string &id, unsigned line = 0)
    {
        return calls.on_event({SipEvent::CallEstablished{id, line, "sip:300@pbx.example;transport=tls",
                                                         "Ligne " + std::to_string(line + 1) + " · G722 · SRTP"}});
    }
    Effects closed(const std::string &id, const std::string &reason = "Raccroché")
    {
        return calls.on_event({SipEvent::CallClosed{id, reason}});
    }
    // The parameter type lets a test write act({"b"}) for "answer call b"; the other actions go
    // through calls.apply directly.
    Effects act(CallAction::Answer a) { return calls.apply({std::move(a)}); }
    const CallLeg &leg(const std::string &id)
    {
        // A missing leg is recorded as a failure, and an empty leg is returned so that the test
        // goes on to its next checks instead of dereferencing null.
        const CallLeg *l = calls.leg(id);
        EXPECT_NE(l, nullptr) << id;
        static const CallLeg none;
        return l ? *l : none;
    }
    std::string status(const std::string &id) { return leg_status(leg(id)); }
};

}  // namespace

// The name is added only if it is not empty and differs from the number, with the number kept in
// parentheses. Text without "sip:" in front counts as the number itself, hence "Accueil (sip)".
TEST(FormatPeer, KeepsTheNumberAndAddsANameThatSaysMore)
{
    const struct { const char *uri, *name, *label; } cases[] = {
        {"sip:100@pbx.example;transport=tls", "", "100"},
        {"sip:100@pbx.example;transport=tls", "100", "100"},
        {"sip:100@pbx.example;transport=tls", "Aurore", "Aurore (100)"},
        {"sip:100;user=phone@pbx.example", "", "100"},  // cut at "@" first, then ";"
        {"100@pbx.example", "", "100"},
        {"SIP:100@pbx.example", "", "SIP:100"},          // only the lower-case scheme is dropped
        {"sips:100@pbx.example", "", "sips:100"},
        {"sip:", "", ""},
        {"sip", "Accueil", "Accueil (sip)"},
        {"", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_peer(c.uri, c.name), c.label) << c.uri << " / " << c.name;
}

// Part seconds are cut, not rounded: 59 999 ms is still "00:59". 3725 s is 62 × 60 + 5, shown as
// "62:05". A clock that reads earlier than the start gives zero, which matters because the result
// is unsigned.
TEST(LegTimer, ShowsWholeMinutesAndSecondsSinceTheStart)
{
    // The start lies 100 s in, so the case of -5 s still falls on a positive instant.
    const CallInstant start = CallInstant{} + seconds(100);
    const struct { std::chrono::milliseconds elapsed; std::uint32_t secs; const char *text; } cases[] = {
        {std::chrono::milliseconds(0), 0, "00:00"},
        {std::chrono::milliseconds(59'999), 59, "00:59"},
        {std::chrono::milliseconds(600'000), 600, "10:00"},
        {std::chrono::milliseconds(3'725'000), 3725, "62:05"},  // minutes are not capped at an hour
        {std::chrono::milliseconds(-5'000), 0, "00:00"},
    };
    CallLeg leg;
    leg.started = start;
    for (const auto &c : cases) {
        EXPECT_EQ(leg.duration_secs(start + c.elapsed), c.secs) << c.elapsed.count();
        EXPECT_EQ(leg.timer(start + c.elapsed), c.text) << c.elapsed.count();
    }
    // A leg that was never established has no start, and its timer stays at zero however late it
    // is asked.
    leg.started.reset();
    EXPECT_EQ(leg.duration_secs(start + seconds(30)), 0u);
    EXPECT_EQ(leg.timer(start + seconds(30)), "00:00");
}

TEST_F(Calls, FirstIncomingCallRingsAnnouncesAndTakesItsLine)
{
    // Mute is switched on before any call exists, so the check below can see the first leg clear
    // it. The recorded commands are then dropped, leaving only what the incoming call itself
    // sends.
    calls.apply({CallAction::ToggleMute{}});
    sent.clear();

    // Effects are compared in order: ring, announce, then move to the call's line. The label joins
    // name and number, while the bare name travels beside it.
    EXPECT_EQ(incoming("a", 2, "Aurore"), (Effects{{CallEffect::StartRinging{false}},
                                                  {CallEffect::NotifyIncoming{"a", "Aurore (100)", "Aurore", 2}},
                                                  {CallEffect::FocusLine{2}}}));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(calls.muted);
    EXPECT_EQ(calls.focus, "a");
    const CallLeg &a = leg("a");
    EXPECT_EQ(a.state, LegState::Incoming);
    EXPECT_TRUE(a.incoming);
    EXPECT_EQ(a.line, 2u);
    EXPECT_EQ(a.peer, "Aurore (100)");
    // Talking time starts at CallEstablished, so a call that only rings has no start.
    EXPECT_FALSE(a.started);
    EXPECT_EQ(calls.incoming_id(), "a");
    EXPECT_EQ(calls.focused_id(), "a");
}

TEST_F(Calls, SecondIncomingCallIsCallWaitingAndAnsweringItHoldsTheFirst)
{
    outgoing("a");
    established("a");
    calls.apply({CallAction::Merge{}});  // a conference of one, to see the flag cleared
    sent.clear();

    // With a call already there, the ringtone is the waiting one (true) and no FocusLine comes, so
    // the user's line and focus stay on the current call.
    EXPECT_EQ(incoming("b", 1), (Effects{{CallEffect::StartRinging{true}},
                                        {CallEffect::NotifyIncoming{"b", "100", "", 1}}}));
    EXPECT_EQ(calls.focused_id(), "a");

    EXPECT_EQ(act({"b"}), Effects{STOP});
    // The order matters: the talking call is held before the new one is answered, so the two never
    // share the audio. Answering also takes a out of its conference.
    EXPECT_EQ(sent, (Sent{"hold a on", "answer b"}));
    EXPECT_TRUE(leg("a").on_hold);
    EXPECT_FALSE(leg("a").conference);
    EXPECT_EQ(calls.focused_id(), "b");
    EXPECT_EQ(leg("b").state, LegState::Incoming);  // only the engine's events change states
}

TEST_F(Calls, RingtoneStopsOnlyWhenNoOtherCallRingsIn)
{
    incoming("a");
    incoming("b");
    // b still rings in, so hanging up a must not silence the ringtone. The leg of a stays listed
    // until the engine reports it closed.
    EXPECT_EQ(calls.apply({CallAction::Hangup{"a"}}), Effects{});
    // The call was never established, so its entry reads as missed with 0 s. StopRinging and
    // CallsEnded are both absent because b is still there and ringing.
    EXPECT_EQ(closed("a"),
              (Effects{history("Entrant manqué (Ligne 1)", "100", 0), log_line("Appel terminé : Raccroché")}));
    // No other call rings in now, so the ringtone stops at the user's action, without waiting for
    // the engine to close b.
    EXPECT_EQ(calls.apply({CallAction::Hangup{"b"}}), Effects{STOP});
    EXPECT_EQ(sent, (Sent{"hangup a", "hangup b"}));
    closed("b");

    // Establishing a call while another rings in keeps the ringtone too.
    incoming("c");
    outgoing("d");
    EXPECT_EQ(established("d"), Effects{});
    closed("c");
    // c has gone, so the same report now stops the ringtone. The stop is sent even though d was
    // already active: it depends on who rings, not on a change of d.
    EXPECT_EQ(established("d"), Effects{STOP});
}

TEST_F(Calls, DoNotDisturbRejectsAtOnceWithAMissedCallEntry)
{
    outgoing("a");
    calls.dnd = true;
    sent.clear();
    // The call placed above is the one leg in the list, and the rejected calls must leave both it
    // and the focus alone.
    const auto before = calls.legs.size();

    for (const auto &[line, direction] : {std::pair{0u, "Manqué L1 (NPD)"}, std::pair{3u, "Manqué L4 (NPD)"}})
        EXPECT_EQ(incoming("x", line, "Gaspard"), Effects{history(direction, "Gaspard (100)", 0)});
    EXPECT_EQ(sent, (Sent{"hangup x", "hangup x"}));
    EXPECT_EQ(calls.legs.size(), before);
    EXPECT_EQ(calls.focus, "a");
    EXPECT_TRUE(calls.dnd);
}

// The direction text depends on who called and whether the call was established. Each call here is
// also the last one, so the ringtone stop and CallsEnded follow the history entry, even for a
// placed call that never rang in.
TEST_F(Calls, EveryClosedCallLeavesItsHistoryEntry)
{
    struct Case {
        const char *what;
        bool received;
        bool answered;
        unsigned line;
        int talked_secs;
        CallEffect entry;
    };
    const Case cases[] = {
        {"placed, never answered", false, false, 0, 0, history("Sortant (Ligne 1)", "Ventes (200)", 0)},
        {"placed, answered", false, true, 1, 42, history("Sortant (Ligne 2)", "Ventes (200)", 42)},
        {"received, rejected", true, false, 0, 0, history("Entrant manqué (Ligne 1)", "100", 0)},
        {"received, answered", true, true, 3, 3725, history("Entrant (Ligne 4)", "100", 3725)},
    };
    // The same id serves each turn, which works because closing the call removes its leg; the
    // checks at the end of the loop prove that the next case starts from an empty list.
    for (const auto &c : cases) {
        if (c.received)
            incoming("c", c.line);
        else
            outgoing("c", c.line);
        if (c.answered)
            established("c", c.line);
        // The clock moves between establishment and closing, so the entry's duration is exactly
        // this step: 3725 s gives 3725. Calls that were not answered stay at 0.
        clock += seconds(c.talked_secs);
        EXPECT_EQ(closed("c", "BYE"), (Effects{c.entry, STOP, ENDED, log_line("Appel terminé : BYE")})) << c.what;
        EXPECT_TRUE(calls.legs.empty()) << c.what;
        EXPECT_EQ(calls.focus, std::nullopt) << c.what;
    }
}

TEST_F(Calls, LastCallClosedClearsMuteAndNotice)
{
    outgoing("a");
    outgoing("b");
    calls.apply({CallAction::ToggleMute{}});
    // The refusal names no call, so the notice belongs to the whole model. It outlives the closing
    // of a and goes with the last leg.
    calls.on_event({SipEvent::TransferFailed{"486 Occupé"}});
    closed("a");
    EXPECT_TRUE(calls.muted);  // still a call left
    EXPECT_EQ(calls.notice, "Transfert refusé : 486 Occupé");

    EXPECT_EQ(closed("b"), (Effects{history("Sortant (Ligne 1)", "Ventes (200)", 0), STOP, ENDED,
                                    log_line("Appel terminé : Raccroché")}));
    EXPECT_FALSE(calls.muted);
    EXPECT_EQ(calls.notice, std::nullopt);
}

// A close for an id without a leg writes no history, having no peer or direction to record. The
// end effects depend on the legs left: with none, ringing stops and CallsEnded is sent.
TEST_F(Calls, ClosingAnUnknownCallStillDoesTheBookkeeping)
{
    EXPECT_EQ(closed("zz"), (Effects{STOP, ENDED, log_line("Appel terminé : Raccroché")}));

    incoming("a");
    EXPECT_EQ(closed("zz"), Effects{log_line("Appel terminé : Raccroché")});  // a still rings
    EXPECT_EQ(calls.legs.size(), 1u);
}

TEST_F(Calls, ConferenceOfOneIsJustACall)
{
    // Establishing each call holds the one before it, so a and b are on hold when the merge comes,
    // and they join all the same.
    for (const char *id : {"a", "b", "c"}) {
        outgoing(id);
        established(id);
    }
    calls.apply({CallAction::Merge{}});
    // Three members become two, which is still a conference. Closing b then leaves c alone, and
    // its flag must go or its status would still read "Conférence".
    closed("a");
    EXPECT_TRUE(leg("b").conference);
    EXPECT_TRUE(leg("c").conference);
    closed("b");
    EXPECT_FALSE(leg("c").conference);
    EXPECT_EQ(status("c"), "En cours");
}

TEST_F(Calls, EstablishedKeepsTheFirstStartAndCreatesUnknownLegs)
{
    incoming("a");
    act({"a"});
    // The talking time starts here, not at the answer. The second report comes 10 s later and the
    // check another 5 s later, so 15 s proves that the first start was kept; a restart would give
    // 5.
    established("a");
    clock += seconds(10);
    established("a");  // answer, then establishment: same call
    clock += seconds(5);
    EXPECT_EQ(leg("a").duration_secs(calls.now()), 15u);
    EXPECT_EQ(leg("a").state, LegState::Active);
    EXPECT_EQ(leg("a").codec_info, "Ligne 1 · G722 · SRTP");
    EXPECT_TRUE(leg("a").incoming);

    // No event announced z before. The leg is built from this event alone: its peer and line come
    // from it, it counts as placed rather than received, and its timer starts now.
    established("z", 2);
    const CallLeg &z = leg("z");
    EXPECT_EQ(z.state, LegState::Active);
    EXPECT_EQ(z.peer, "300");
    EXPECT_EQ(z.line, 2u);
    EXPECT_FALSE(z.incoming);
    EXPECT_TRUE(z.started);
}

TEST_F(Calls, OutgoingCallsAndTheirRinging)
{
    // Switched on with no call in the list, so that the first leg has a mute to clear.
    calls.apply({CallAction::ToggleMute{}});
    outgoing("a", 1);
    EXPECT_FALSE(calls.muted);  // the first leg starts unmuted
    EXPECT_EQ(leg("a").state, LegState::Outgoing);
    EXPECT_EQ(leg("a").peer, "Ventes (200)");
    EXPECT_FALSE(leg("a").incoming);

    calls.apply({CallAction::ToggleMute{}});
    incoming("b");
    EXPECT_EQ(calls.focus, "a");
    outgoing("b");  // a repeated report names a known call: no second leg, but the focus moves
    EXPECT_EQ(calls.legs.size(), 2u);
    EXPECT_EQ(calls.focus, "b");
    EXPECT_TRUE(calls.muted);  // not the first leg

    // Ringing moves a leg on only from Outgoing. The incoming b stays Incoming, and the unknown zz
    // creates no leg, unlike an establishment.
    calls.on_event({SipEvent::CallRinging{"a"}});
    calls.on_event({SipEvent::CallRinging{"b"}});
    calls.on_event({SipEvent::CallRinging{"zz"}});
    EXPECT_EQ(leg("a").state, LegState::Ringing);
    EXPECT_EQ(leg("b").state, LegState::Incoming);
    established("a");
    // A ringing report that arrives after the answer must not take an active call back to Ringing.
    calls.on_event({SipEvent::CallRinging{"a"}});
    EXPECT_EQ(leg("a").state, LegState::Active);
    EXPECT_EQ(calls.legs.size(), 2u);
}

TEST_F(Calls, MuteCoversEveryCallIncludingLaterOnes)
{
    // Mute comes on while a talks. When b is established, a is held and "mute on" is sent again
    // for the new audio. After "mute off", establishing c sends only the hold of b, since there is
    // no mute to repeat.
    outgoing("a");
    established("a");
    calls.apply({CallAction::ToggleMute{}});
    outgoing("b");
    established("b");
    calls.apply({CallAction::ToggleMute{}});
    outgoing("c");
    established("c");
    // Each answered call takes the audio from the one before (held), and is
    // muted like it.
    EXPECT_EQ(sent, (Sent{"mute on", "hold a on", "mute on", "mute off", "hold b on"}));
}

// A call resumed while a placed call rings loses the audio to the placed call
// once that one is answered: never two calls talking at once.
TEST_F(Calls, PlacedCallAnsweredTakesTheAudio)
{
    outgoing("a");
    established("a");
    // place_call stands for the user dialling; the leg for the new call appears only with the
    // engine's CallOutgoing event on the next line.
    calls.place_call("200");
    outgoing("b");
    calls.apply({CallAction::Resume{"a"}});
    EXPECT_EQ(calls.focused_id(), "a");
    // The holds sent while dialling and resuming are dropped, so the next check sees only what the
    // answer of b causes.
    sent.clear();
    established("b");
    EXPECT_EQ(sent, (Sent{"hold a on"}));
    EXPECT_TRUE(leg("a").on_hold);
    EXPECT_FALSE(leg("b").on_hold);
    EXPECT_EQ(calls.focused_id(), "b");
    // A repeated report of the same answer changes nothing more.
    sent.clear();
    established("b");
    EXPECT_TRUE(sent.empty());
}

// One fixed set of calls, then each action alone: a talking, b held, c ringing in.
TEST_F(Calls, EachActionSendsItsEngineCommands)
{
    struct Case {
        CallAction action;
        Sent commands;
        Effects effects;
    };
    const Case cases[] = {
        {{CallAction::Answer{"c"}}, {"hold a on", "answer c"}, {STOP}},
        {{CallAction::Answer{"zz"}}, {"hold a on", "answer zz"}, {STOP}},
        {{CallAction::Hangup{"a"}}, {"hangup a"}, {}},
        {{CallAction::Hangup{"c"}}, {"hangup c"}, {STOP}},
        {{CallAction::HangupAll{}}, {"hangup a", "hangup b", "hangup c"}, {STOP}},
        {{CallAction::Hold{"a"}}, {"hold a on"}, {}},
        {{CallAction::Hold{"zz"}}, {"hold zz on"}, {}},
        {{CallAction::Resume{"b"}}, {"hold a on", "hold b off"}, {}},
        {{CallAction::Dial{"+1 (514) 555-0199"}}, {"hold a on", "dial +15145550199"}, {}},
        {{CallAction::Dial{"alice@pbx.example"}}, {"hold a on", "dial alice@pbx.example"}, {}},
        {{CallAction::Dial{"poste"}}, {}, {}},
        {{CallAction::Merge{}}, {"conference"}, {}},
        {{CallAction::Connect{"b", "a"}}, {"attended b a"},
         {log_line("Transfert supervisé : mise en relation des deux appels")}},
        {{CallAction::Transfer{"a", "204"}}, {"transfer a 204"}, {}},
        {{CallAction::Dtmf{"a", U'#'}}, {"dtmf a 35"}, {}},
        {{CallAction::Dtmf{"a", U'\x7f'}}, {"dtmf a 127"}, {}},
        {{CallAction::Dtmf{"a", U'é'}}, {}, {}},
        {{CallAction::ToggleMute{}}, {"mute on"}, {}},
    };
    // Each case gets its own manager and log, so an action's holds, mute or focus cannot leak into
    // the next case.
    for (size_t i = 0; i < std::size(cases); ++i) {
        Sent log;
        CallManager m{recording(log), [this] { return clock; }};
        m.on_event({SipEvent::CallOutgoing{"a", 0, "sip:200@pbx", ""}});
        m.on_event({SipEvent::CallOutgoing{"b", 0, "sip:201@pbx", ""}});
        m.on_event({SipEvent::CallEstablished{"b", 0, "sip:201@pbx", "G722"}});
        // b is held before a is established, so a becomes the one talking call. Hence only a is
        // held when a case answers, dials or resumes, and b is not held again.
        m.apply({CallAction::Hold{"b"}});
        m.on_event({SipEvent::CallEstablished{"a", 0, "sip:200@pbx", "G722"}});
        m.on_event({SipEvent::CallIncoming{"c", 1, "sip:202@pbx", ""}});
        // The commands sent while setting up are dropped; the log then holds only the case's own.
        log.clear();
        const auto states = [&] {
            std::vector<LegState> s;
            for (const auto &l : m.legs)
                s.push_back(l.state);
            return s;
        };
        // apply sends commands but leaves each state as it was, and even a hung-up leg stays in
        // the list until CallClosed arrives. The expected values show more rules: a dialled number
        // loses its spaces and punctuation but keeps "+", a target that cannot be dialled holds
        // nothing, and a DTMF key passes up to code 127.
        const auto before = states();

        EXPECT_EQ(m.apply(cases[i].action), cases[i].effects) << "case " << i;
        EXPECT_EQ(log, cases[i].commands) << "case " << i;
        EXPECT_EQ(states(), before) << "case " << i;
        EXPECT_EQ(m.legs.size(), 3u) << "case " << i;
    }
}

TEST_F(Calls, HoldResumeAndMergeMoveOnlyTheFlags)
{
    // Establishing b puts a on hold, so the merge below starts with one held and one talking call.
    for (const char *id : {"a", "b"}) {
        outgoing(id);
        established(id);
    }
    incoming("c");
    outgoing("d");  // dialling, not yet answered

    // Merge takes in the established calls only. c still rings in and d is not answered, so their
    // statuses stay as they were.
    calls.apply({CallAction::Merge{}});
    EXPECT_EQ(status("a"), "Conférence");
    EXPECT_EQ(status("b"), "Conférence");
    EXPECT_EQ(status("c"), "Appel entrant");
    EXPECT_EQ(status("d"), "Composition…");
    EXPECT_FALSE(leg("c").conference);

    // Hold takes a out of the conference display, while b keeps its flag.
    calls.apply({CallAction::Hold{"a"}});
    EXPECT_EQ(status("a"), "En attente");
    EXPECT_TRUE(leg("b").conference);

    // Resuming a call makes it the only one talking: b leaves the conference for hold, and a comes
    // back as a plain call.
    calls.apply({CallAction::Resume{"a"}});
    EXPECT_EQ(status("a"), "En cours");
    EXPECT_EQ(status("b"), "En attente");
    EXPECT_EQ(calls.focused_id(), "a");

    calls.apply({CallAction::Merge{}});  // held calls join too
    EXPECT_EQ(status("b"), "Conférence");
    // No leg is added by the dialling itself; d is still the call placed above.
    calls.apply({CallAction::Dial{"102"}});  // a new call breaks the conference up
    EXPECT_EQ(status("a"), "En attente");
    EXPECT_EQ(status("b"), "En attente");
    calls.on_event({SipEvent::CallRinging{"d"}});
    EXPECT_EQ(status("d"), "Sonne…");
}

TEST_F(Calls, FocusFollowsTheUserThenFallsBackInListOrder)
{
    EXPECT_EQ(calls.focused_id(), std::nullopt);
    incoming("a");
    EXPECT_EQ(calls.focused_id(), "a");  // only a ringing leg: it is still the focused one
    // Without a remembered focus, the fallback finds a, the only leg, even though it rings in.
    calls.focus.reset();
    EXPECT_EQ(calls.focused_id(), "a");

    outgoing("b");
    established("b");
    outgoing("c");
    EXPECT_EQ(calls.focused_id(), "c");  // the last placed call

    // The three legs are a ringing in, b held by this answer, and c dialling. The fallback skips
    // the first two and takes c.
    act({"zz"});  // an unknown id is remembered but not shown
    EXPECT_EQ(calls.focus, "zz");
    EXPECT_EQ(calls.focused_id(), "c");  // b was held by the answer: first not incoming, not held
    calls.apply({CallAction::Hold{"c"}});
    EXPECT_EQ(calls.focused_id(), "a");  // everyone held or ringing: the first leg
    EXPECT_EQ(calls.leg("zz"), nullptr);
}

TEST_F(Calls, TransferRefusalBecomesANoticeThatTheNextActionClears)
{
    EXPECT_EQ(calls.on_event({SipEvent::TransferFailed{"403 Interdit"}}),
              Effects{log_line("Transfert refusé : 403 Interdit")});
    EXPECT_EQ(calls.notice, "Transfert refusé : 403 Interdit");
    // This key is not ASCII and the call is unknown, so nothing is sent to the engine, yet the
    // action still clears the notice.
    calls.apply({CallAction::Dtmf{"zz", U'é'}});
    EXPECT_EQ(calls.notice, std::nullopt);
}

TEST_F(Calls, EventsNotAboutACallChangeNothing)
{
    incoming("a");
    const SipEvent events[] = {
        {SipEvent::Registering{0, "x"}}, {SipEvent::Registered{1, "x"}}, {SipEvent::RegisterFailed{2, "x"}},
        {SipEvent::MediaEncrypted{"SRTP"}}, {SipEvent::Log{"x"}},
    };
    // The variant index in the message tells which event failed, since the loop checks them all on
    // one line.
    for (const auto &e : events)
        EXPECT_EQ(calls.on_event(e), Effects{}) << e.kind.index();
    EXPECT_EQ(calls.legs.size(), 1u);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Calls, SnapshotListsEveryLegWithSortedKeys)
{
    incoming("a", 1, "Aurore");
    act({"a"});
    established("a", 1);
    clock += seconds(61);
    calls.dnd = true;

    // The whole text is compared, so a renamed, added or lost key fails here. The duration is the
    // 61 s moved on the clock, and absent values appear as null rather than being left out.
    EXPECT_EQ(to_json(calls.snapshot()).dump(),
              R"j({"calls":[{"codec_info":"Ligne 2 · G722 · SRTP","conference":false,"duration_secs":61,)j"
              R"j("id":"a","incoming":true,"line":1,"on_hold":false,"peer":"Aurore (100)","quality":null,"state":"Active",)j"
              R"j("status":"En cours"}],"dnd":true,"focused":"a","muted":false,"notice":null})j");

    calls.dnd = false;
    calls.apply({CallAction::ToggleMute{}});
    outgoing("b");
    calls.on_event({SipEvent::TransferFailed{"x"}});
    const CallsSnapshot s = calls.snapshot();
    ASSERT_EQ(s.calls.size(), 2u);
    EXPECT_EQ(s.calls[1].id, "b");
    EXPECT_EQ(s.calls[1].state, LegState::Outgoing);
    EXPECT_EQ(s.calls[1].status, "Composition…");
    EXPECT_EQ(s.calls[1].duration_secs, 0u);
    EXPECT_EQ(s.focused, "b");
    EXPECT_TRUE(s.muted);
    EXPECT_EQ(s.notice, "Transfert refusé : x");
    // The state goes out under its fixed English name, next to the French status meant for
    // display.
    EXPECT_EQ(to_json(s)["calls"][1]["state"], "Outgoing");
}

TEST_F(Calls, QualityFiguresGoOnTheLegAndAPoorCallIsNamedAfterFiveSeconds)
{
    incoming("a");
    act({"a"});
    established("a");
    auto report = [&](const char *text) {
        // Quality reports return no effects; the figures and the warning are read from the
        // snapshot.
        EXPECT_EQ(calls.on_event({SipEvent::CallQuality{"a", parse_quality_figures(text)}}), Effects{});
    };
    // Figures are rounded for display: MOS and loss to one decimal (0.44 gives 0.4), the times to
    // whole milliseconds (11.6 gives 12).
    report("mos=4.31;loss_pct=0.44;jitter_ms=11.6;rtt_ms=38.2");
    EXPECT_EQ(to_json(calls.snapshot())["calls"][0]["quality"].dump(),
              R"j({"jitter_ms":12,"loss_pct":0.4,"mos":4.3,"rtt_ms":38})j");

    // The first poor report only starts the 5 s wait. The next one, 5 s later, names the loss,
    // with 6.4 shown as 6 %. Figures missing from a report are accepted.
    report("mos=3.4;loss_pct=6.2");
    EXPECT_EQ(calls.snapshot().calls[0].quality_warning, "") << "poor for less than 5 s";
    clock += seconds(5);
    report("mos=3.3;loss_pct=6.4");
    EXPECT_EQ(calls.snapshot().calls[0].quality_warning,
              "Qualité de la communication dégradée : perte de paquets 6 %");
    // One good report ends the warning, and the wait starts over.
    report("mos=4.2;loss_pct=0.1");
    clock += seconds(5);
    // Poor again 10 s after the first poor report, but the good one in between reset the wait, so
    // no warning appears yet.
    report("mos=3.0;loss_pct=0.1;jitter_ms=60");
    EXPECT_EQ(calls.snapshot().calls[0].quality_warning, "");

    // Figures of a call not (or no longer) listed change nothing.
    calls.on_event({SipEvent::CallQuality{"zz", parse_quality_figures("mos=1")}});
    EXPECT_EQ(calls.legs.size(), 1u);
}
