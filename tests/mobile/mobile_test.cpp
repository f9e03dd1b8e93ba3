// The mobile facade's JSON: actions in, effects and state out, the service
// results, with the engine commands recorded. The last group drives the
// process-wide Core without starting any engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mobile/core.h"
#include "mobile/mobile.h"

using namespace norvo;
using namespace norvo::mobile;
using Sent = std::vector<std::string>;

namespace {

// Every engine command becomes one line of text.
CallCommands recording(Sent &sent)
{
    // The returned commands keep a reference to sent, which must outlive them. Arguments arrive as
    // views and are copied into strings, so a recorded line does not depend on the caller's
    // buffer.
    CallCommands c;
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
    // The key is recorded as its code point in decimal, so '5' appears as 53.
    c.send_dtmf = [put](std::string_view id, char32_t k) {
        put("dtmf " + std::string(id) + " " + std::to_string(static_cast<unsigned>(k)));
    };
    c.select_line = [put](int line) { put("line " + std::to_string(line)); };
    return c;
}

SipAccount line_of(const std::string &user)
{
    // The fields go in the order provisioning URL, user, domain, ha1, proxy, display name; only
    // the user varies between test lines.
    return {"https://pbx.example/p", user, "pbx.example", "0123456789abcdef0123456789abcdef", "sip:pbx.example", ""};
}

class MobileCore : public testing::Test {
protected:
    // Must stay declared before core: members are built in order and destroyed in reverse, and
    // core's commands write into this vector.
    Sent sent;
    Core core{recording(sent)};

    void event(SipEvent::CallIncoming e) { apply_event(core, {std::move(e)}); }
};

}  // namespace

// The cases run in sequence on one Core, and the commands are only recorded. A call leaves the
// model on the engine's event, not on the request, which is why "hangup_all" still names c2 after
// c2 was hung up.
TEST_F(MobileCore, ActionsMapOntoTheCallModelsCommands)
{
    // Two calls exist, so that hold and resume have others to act on: c1 active, c2 ringing in.
    apply_event(core, {SipEvent::CallEstablished{"c1", 0, "sip:200@pbx.example", "Ligne 1 · G722 · SRTP"}});
    event({"c2", 0, "sip:300@pbx.example", ""});
    take_effects_json(core);
    sent.clear();

    // Dialling strips punctuation, so "(514) 555-0199" becomes 5145550199, and the active call is
    // put on hold before the new one is dialled.
    const struct {
        const char *json;
        Sent commands;
    } cases[] = {
        {R"j({"type":"hold","call":"c1"})j", {"hold c1 on"}},
        {R"j({"type":"resume","call":"c1"})j", {"hold c1 off"}},
        {R"j({"type":"dial","target":"(514) 555-0199"})j", {"hold c1 on", "dial 5145550199"}},
        {R"j({"type":"answer","call":"c2"})j", {"answer c2"}},
        {R"j({"type":"merge"})j", {"conference"}},
        // "connect" takes the held call from "held", never from "call".
        {R"j({"type":"connect","call":"zz","held":"c1","consult":"c2"})j", {"attended c1 c2"}},
        {R"j({"type":"transfer","call":"c1","target":"400"})j", {"transfer c1 400"}},
        {R"j({"type":"dtmf","call":"c1","digit":"57"})j", {"dtmf c1 53"}},    // only the first key
        {R"j({"type":"dtmf","call":"c1","digit":"é"})j", {}},                 // not a telephone key: nothing sent
        {R"j({"type":"mute","volume":3})j", {"mute on"}},                    // other keys ignored
        {R"j({"type":"hangup","call":"c2"})j", {"hangup c2"}},
        {R"j({"type":"hangup_all"})j", {"hangup c1", "hangup c2"}},
    };
    for (const auto &c : cases) {
        sent.clear();
        // True means that the action was understood, not that something was sent: the key "é" is
        // accepted yet yields no command, while a missing or empty digit is refused in the next
        // test.
        EXPECT_TRUE(apply_action_json(core, c.json)) << c.json;
        EXPECT_EQ(sent, c.commands) << c.json;
    }
}

TEST_F(MobileCore, RefusedActionsChangeNothing)
{
    // The queue is drained after the incoming call so that the final "[]" speaks for the refused
    // actions alone. sent is not cleared, so the call itself must not have sent a command either.
    event({"c1", 0, "sip:200@pbx.example", ""});
    take_effects_json(core);
    const std::string before = state_json(core);
    // A known key with the wrong type spoils the action even where that action does not use it, as
    // with "held" in a mute. An unknown key such as "volume" in the previous test is ignored
    // instead.
    const char *refused[] = {
        R"j({"type":"dtmf","call":"c1"})j",
        R"j({"type":"dtmf","call":"c1","digit":""})j",
        R"j({"type":"reboot"})j",
        R"j({"call":"c1"})j",
        R"j({"type":"hangup","call":"c1","call":"c2"})j",  // a key given twice
        R"j({"type":"hangup","call":1})j",
        R"j({"type":"mute","held":null})j",
        R"j(["mute"])j",
        R"j({"type":"mute"} x)j",
        "",
    };
    for (const char *json : refused)
        EXPECT_FALSE(apply_action_json(core, json)) << json;
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(take_effects_json(core), "[]");
    EXPECT_EQ(state_json(core), before);
}

// Busy lamps: the watched list replaced by each watch action, shown in its
// order with numbers as given, the engine's states taken, pickups handed over.
TEST(MobilePresence, WatchListsEachNumberUntilTheEngineSaysMore)
{
    // Declared before core because its presence callbacks capture both vectors by reference. The
    // call commands and the second argument stay empty, as no action in this test needs them.
    std::vector<std::vector<std::string>> watched;
    Sent pickups;
    Core core{CallCommands{}, {},
              PresenceCommands{[&](const std::vector<std::string> &n) { watched.push_back(n); },
                               [&](std::string_view n) { pickups.emplace_back(n); }}};
    // "presence" is the last key of the snapshot, so the tail from there also holds the brace that
    // closes the whole object; hence the final brace in each expected text.
    auto presence = [&core] {
        const std::string state = state_json(core);
        return state.substr(state.find(R"j("presence":)j"));
    };
    EXPECT_EQ(presence(), R"j("presence":[]})j");

    ASSERT_TRUE(apply_action_json(core, R"j({"type":"watch","numbers":["102","+1 514","101"]})j"));
    // The engine gets the list as one call, in the order given and with the space in "+1 514"
    // kept.
    EXPECT_EQ(watched, (std::vector<std::vector<std::string>>{{"102", "+1 514", "101"}}));
    EXPECT_EQ(presence(), R"j("presence":[{"number":"102","state":"unknown"},{"number":"+1 514","state":"unknown"},)j"
                          R"j({"number":"101","state":"unknown"}]})j");

    // Unknown comes between two Busy entries to show that a lamp can fall back to unknown and
    // light up again. The other two numbers must stay unknown throughout.
    const struct {
        PresenceState state;
        const char *shown;
    } cases[] = {{PresenceState::Ringing, "ringing"}, {PresenceState::Busy, "busy"},
                 {PresenceState::Available, "available"}, {PresenceState::Unknown, "unknown"},
                 {PresenceState::Busy, "busy"}};
    for (const auto &c : cases) {
        apply_event(core, {SipEvent::Presence{"101", c.state, {}}});
        EXPECT_EQ(presence(), R"j("presence":[{"number":"102","state":"unknown"},)j"
                              R"j({"number":"+1 514","state":"unknown"},{"number":"101","state":")j" +
                                  std::string(c.shown) + R"j("}]})j")
            << c.shown;
    }
    apply_event(core, {SipEvent::Presence{"999", PresenceState::Busy, {}}});  // not watched: dropped
    EXPECT_EQ(presence().find("999"), std::string::npos);

    // A new list replaces the old one, each number unknown again; an empty one stops.
    ASSERT_TRUE(apply_action_json(core, R"j({"type":"watch","numbers":["101"]})j"));
    EXPECT_EQ(presence(), R"j("presence":[{"number":"101","state":"unknown"}]})j");
    ASSERT_TRUE(apply_action_json(core, R"j({"type":"watch","numbers":[]})j"));
    EXPECT_EQ(presence(), R"j("presence":[]})j");
    // An empty list is handed to the engine too; that is how it learns to stop watching.
    EXPECT_EQ(watched.back(), std::vector<std::string>{});

    // The watched list is empty at this point, so a pickup does not require its target to be
    // watched.
    ASSERT_TRUE(apply_action_json(core, R"j({"type":"pickup","target":"101"})j"));
    EXPECT_EQ(pickups, Sent{"101"});

    // Malformed lamp actions change nothing and reach no engine.
    ASSERT_TRUE(apply_action_json(core, R"j({"type":"watch","numbers":["101"]})j"));
    const std::string before = state_json(core);
    const std::size_t watches = watched.size();
    // One bad entry refuses the whole list: ["101",""] must not watch 101 alone. The unchanged
    // count of watch calls shows that no partial list reached the engine.
    for (const char *json : {R"j({"type":"watch","numbers":"101"})j", R"j({"type":"watch","numbers":[101]})j",
                             R"j({"type":"watch","numbers":["101",""]})j", R"j({"type":"watch","numbers":[null]})j",
                             R"j({"type":"pickup"})j", R"j({"type":"pickup","target":""})j",
                             R"j({"type":"pickup","target":101})j"}) {
        EXPECT_FALSE(apply_action_json(core, json)) << json;
    }
    EXPECT_EQ(state_json(core), before);
    EXPECT_EQ(watched.size(), watches);
    EXPECT_EQ(pickups.size(), 1u);
    // Effects were not drained earlier in this test, so this covers the accepted watch, pickup and
    // presence steps as well.
    EXPECT_EQ(take_effects_json(core), "[]");
}

// "reconnect" asks the engine to register every line again; nothing else moves.
TEST(MobileReconnect, ReconnectRegistersTheLinesAgain)
{
    // Only the second constructor argument is set, so the counter sees the reconnect request and
    // nothing else could answer it.
    int asked = 0;
    Core core{CallCommands{}, [&] { ++asked; }};
    const std::string before = state_json(core);
    EXPECT_TRUE(apply_action_json(core, R"j({"type":"reconnect"})j"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(take_effects_json(core), "[]");
    EXPECT_EQ(state_json(core), before);
}

TEST(MobileEffects, EachEffectHasItsObjectWithKeysInByteOrder)
{
    // The texts are compared whole, so key order matters: call, line, name, peer, type. Line
    // numbers go out as the index held in the effect, without adding one.
    const struct {
        CallEffect effect;
        const char *json;
    } cases[] = {
        {{CallEffect::StartRinging{true}}, R"j({"type":"ring","waiting":true})j"},
        {{CallEffect::StopRinging{}}, R"j({"type":"stop_ring"})j"},
        {{CallEffect::NotifyIncoming{"c7", "Alice (200)", "Alice", 2}},
         R"j({"call":"c7","line":2,"name":"Alice","peer":"Alice (200)","type":"incoming"})j"},
        {{CallEffect::FocusLine{3}}, R"j({"line":3,"type":"active_line"})j"},
        {{CallEffect::AddHistory{"Entrant (Ligne 1)", "200", 65}},
         R"j({"direction":"Entrant (Ligne 1)","duration_secs":65,"peer":"200","type":"history"})j"},
        {{CallEffect::CallsEnded{}}, R"j({"type":"all_ended"})j"},
        {{CallEffect::Log{"Appel terminé : fin"}}, R"j({"message":"Appel terminé : fin","type":"log"})j"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(effect_json(c.effect).dump(), c.json);
}

TEST_F(MobileCore, StateShowsLinesAndCallsCompactly)
{
    // Loading alone, before any engine event, puts each line at "connecting" with an empty
    // message.
    load_lines(core, {line_of("100"), line_of("101")});
    EXPECT_EQ(state_json(core),
              R"j({"calls":{"calls":[],"dnd":false,"focused":null,"muted":false,"notice":null},)j"
              R"j("lines":[{"message":"","state":"connecting"},{"message":"","state":"connecting"}],"presence":[]})j");

    // Line events update their line; one naming a line beyond the list grows it.
    apply_event(core, {SipEvent::RegisterFailed{0, "403 Forbidden"}});
    // Index 3 with two lines loaded grows the list to four: the gap at index 2 is filled with a
    // connecting line, and index 3 takes the event's state and message.
    apply_event(core, {SipEvent::Registered{3, "200 OK"}});
    // Has no trace in the snapshot expected below.
    apply_event(core, {SipEvent::MediaEncrypted{"SRTP"}});
    // The URI is reduced to its user part, so with a name the peer reads "Alice (200)"; without
    // one it would be just "200". The call also takes the focus.
    event({"c1", 1, "sip:200@pbx.example;transport=tls", "Alice"});
    EXPECT_EQ(state_json(core),
              R"j({"calls":{"calls":[{"codec_info":"","conference":false,"duration_secs":0,"id":"c1",)j"
              R"j("incoming":true,"line":1,"on_hold":false,"peer":"Alice (200)","quality":null,"state":"Incoming",)j"
              R"j("status":"Appel entrant"}],"dnd":false,"focused":"c1","muted":false,"notice":null},)j"
              R"j("lines":[{"message":"403 Forbidden","state":"error"},{"message":"","state":"connecting"},)j"
              R"j({"message":"","state":"connecting"},{"message":"200 OK","state":"connected"}],"presence":[]})j");
    // A line that was connected goes back to connecting, and its message is replaced rather than
    // kept.
    apply_event(core, {SipEvent::Registering{3, "REGISTER"}});
    EXPECT_NE(state_json(core).find(R"j({"message":"REGISTER","state":"connecting"}],"presence":[]})j"), std::string::npos);
    // The engine's figures for the call reach its entry, rounded for display.
    apply_event(core, {SipEvent::CallQuality{"c1", parse_quality_figures("mos=3.96;loss_pct=1.25;rtt_ms=41.5")}});
    // Loss and mos keep one decimal and the delay none: 3.96 gives 4.0 and 41.5 gives 42. The tie
    // 1.25 goes up to 1.3, where rounding half to even would give 1.2. A figure the engine did not
    // report, here the jitter, is null and not zero.
    EXPECT_NE(state_json(core).find(R"j("quality":{"jitter_ms":null,"loss_pct":1.3,"mos":4.0,"rtt_ms":42})j"),
              std::string::npos);
}

TEST_F(MobileCore, EffectsAreTakenOnceInTheirOrder)
{
    // Line index 1 stays 1 in the JSON but is shown as "Ligne 2" in the history text. An
    // unanswered call is logged as missed with duration 0, and its history comes before
    // "all_ended".
    event({"c1", 1, "sip:200@pbx.example", ""});
    apply_event(core, {SipEvent::Log{"TLS prêt"}});
    apply_event(core, {SipEvent::CallClosed{"c1", "Occupé"}});
    EXPECT_EQ(take_effects_json(core),
              R"j([{"type":"ring","waiting":false},)j"
              R"j({"call":"c1","line":1,"name":"","peer":"200","type":"incoming"},)j"
              R"j({"line":1,"type":"active_line"},)j"
              R"j({"message":"TLS prêt","type":"log"},)j"
              R"j({"direction":"Entrant manqué (Ligne 2)","duration_secs":0,"peer":"200","type":"history"},)j"
              R"j({"type":"stop_ring"},{"type":"all_ended"},)j"
              R"j({"message":"Appel terminé : Occupé","type":"log"}])j");
    // Taking the effects empties the queue, so a caller must handle what it receives: there is no
    // second copy.
    EXPECT_EQ(take_effects_json(core), "[]");
}

TEST_F(MobileCore, ActionEffectsAreQueuedToo)
{
    // Neither call exists in this Core, yet the action is accepted and its log effect queued; the
    // identifiers are not checked against known calls here.
    ASSERT_TRUE(apply_action_json(core, R"j({"type":"connect","held":"c1","consult":"c2"})j"));
    EXPECT_EQ(take_effects_json(core),
              R"j([{"message":"Transfert supervisé : mise en relation des deux appels","type":"log"}])j");
}

TEST_F(MobileCore, FirstAccountNeedsALine)
{
    // Having no line is an ordinary failure with a message, not an empty account; once lines are
    // loaded the first in list order is returned.
    EXPECT_EQ(first_account(core).error(), "Aucun compte configuré");
    load_lines(core, {line_of("100"), line_of("101")});
    EXPECT_EQ(first_account(core).value().user, "100");
}

TEST(MobileResults, ServiceResultsAreCompactWithKeysInByteOrder)
{
    EXPECT_EQ(failure_json("Erreur réseau : délai dépassé"), R"j({"error":"Erreur réseau : délai dépassé","ok":false})j");

    // The initialisers do not follow the JSON order: a thread is name, number, unread count,
    // messages, and a message is outgoing flag, text, time.
    SmsInbox inbox{"+15145550100", {{"Alice", "+15145550111", 2, {{false, "Bonjour", "09 h 15"}}}}};
    EXPECT_EQ(sms_list_json(inbox),
              R"j({"from_number":"+15145550100","ok":true,"threads":[{"messages":[{"outgoing":false,)j"
              R"j("text":"Bonjour","time":"09 h 15"}],"peer_name":"Alice","peer_number":"+15145550111","unread":2}]})j");
    // A failed result takes the same shape as failure_json, so the front end can test "ok" first
    // for either outcome.
    EXPECT_EQ(sms_list_json(Failure{"Service SMS indisponible"}), R"j({"error":"Service SMS indisponible","ok":false})j");
    EXPECT_EQ(sms_send_json(std::monostate{}), R"j({"ok":true})j");

    // The account list is the same shape that start accepts, so a front end can keep it and pass
    // it back.
    EXPECT_EQ(provision_json(std::vector<SipAccount>{{"https://p.example/x", "100", "p.example",
                                                       "0123456789abcdef0123456789abcdef", "sip:p.example", "Accueil"}}),
              R"j({"accounts":[{"display_name":"Accueil","domain":"p.example","ha1":"0123456789abcdef0123456789abcdef",)j"
              R"j("provisioning_url":"https://p.example/x","proxy":"sip:p.example","user":"100"}],"ok":true})j");
}

TEST(MobileResults, LineRequestsStopAtTheFirstFailure)
{
    // Recording each user before deciding shows which lines were asked, whatever the answer.
    Sent asked;
    const auto refuse_101 = [&](const SipAccount &line) -> Result<std::monostate> {
        asked.push_back(line.user);
        if (line.user == "101")
            return Failure{"Jeton refusé"};
        return std::monostate{};
    };
    EXPECT_EQ(request_each_line({line_of("100"), line_of("101"), line_of("102")}, refuse_101),
              R"j({"error":"Jeton refusé","ok":false})j");
    EXPECT_EQ(asked, (Sent{"100", "101"}));

    asked.clear();
    EXPECT_EQ(request_each_line({line_of("100"), line_of("102")}, refuse_101), R"j({"ok":true})j");
    EXPECT_EQ(asked, (Sent{"100", "102"}));

    asked.clear();
    // An empty list counts as a failure rather than a trivial success, and the request function is
    // not called.
    EXPECT_EQ(request_each_line({}, refuse_101), R"j({"error":"Aucun compte configuré","ok":false})j");
    EXPECT_TRUE(asked.empty());
}

// The process-wide Core, never started here (no engine runs, nothing is sent).
class ProcessCore : public testing::Test {
protected:
    // The Core outlives each test, so lines and effects left by one would reach the next. The stop
    // comes first, so that the drain also removes effects it might queue.
    void SetUp() override
    {
        stop();
        take_effects_json();
    }
};

TEST_F(ProcessCore, MalformedStartChangesNothing)
{
    const std::string before = state_json();
    // A valid but empty list is refused like broken text, since there would be no line to start.
    // An account that has only its user is refused as well.
    for (const char *lines : {"[]", "pas du JSON", "{}", R"j([{"user":"100"}])j", ""})
        EXPECT_FALSE(start("/nonexistent/ca.pem", lines)) << lines;
    EXPECT_EQ(state_json(), before);
    EXPECT_EQ(first_account().error(), "Aucun compte configuré");
}

TEST_F(ProcessCore, ServicesWithoutALineAnswerAtOnce)
{
    // Sending, listing and both push requests share this one answer, so a front end can recognise
    // the missing account whichever service it called.
    const std::string none = R"j({"error":"Aucun compte configuré","ok":false})j";
    EXPECT_EQ(sms_list(), none);
    EXPECT_EQ(sms_send("5145550111", "Bonjour"), none);
    EXPECT_EQ(push_register("appareil", "jeton"), none);
    EXPECT_EQ(push_unregister("appareil"), none);
}

TEST_F(ProcessCore, PastedDocumentIsProvisionedWithoutNetwork)
{
    // Input made only of spaces is treated as empty and answered with a prompt, not as a broken
    // link or document.
    EXPECT_EQ(provision("  "), R"j({"error":"Veuillez coller votre lien de configuration.","ok":false})j");
    const std::string xml = "<config>\n<section name=\"auth_info_0\">\n<entry name=\"username\">100</entry>\n"
                            "<entry name=\"domain\">pbx.example</entry>\n"
                            "<entry name=\"ha1\">0123456789ABCDEF0123456789ABCDEF</entry>\n</section>\n"
                            "<section name=\"proxy_0\">\n<entry name=\"reg_identity\">&quot;Accueil&quot; "
                            "&lt;sip:100@pbx.example&gt;</entry>\n"
                            "<entry name=\"reg_proxy\">&lt;sip:pbx.example;transport=tls&gt;</entry>\n</section>\n"
                            "</config>\n";
    // The pasted text is normalised: the ha1 is lowered, the angle brackets around the proxy are
    // dropped while ";transport=tls" stays, and the quoted part of reg_identity becomes the
    // display name. The provisioning URL is empty because no link was used.
    EXPECT_EQ(provision(xml),
              R"j({"accounts":[{"display_name":"Accueil","domain":"pbx.example","ha1":"0123456789abcdef0123456789abcdef",)j"
              R"j("provisioning_url":"","proxy":"sip:pbx.example;transport=tls","user":"100"}],"ok":true})j");
    EXPECT_EQ(first_account().error(), "Aucun compte configuré");  // provisioning starts nothing
}

TEST_F(ProcessCore, PumpAppliesEventsUntilTheQueueCloses)
{
    auto [tx, rx] = Channel<SipEvent>::make();
    // Both events are queued and the sender dropped before pump runs, because it runs on this same
    // thread and returns only when the queue closes; with a live sender the test would hang.
    tx.send({SipEvent::Registered{1, "200 OK"}});
    tx.send({SipEvent::Log{"prêt"}});
    tx = Channel<SipEvent>::Sender();  // the queue closes once drained
    pump(std::move(rx));

    // The list was empty after stop, so an event for index 1 creates two lines, the first of them
    // still connecting.
    EXPECT_EQ(state_json(),
              R"j({"calls":{"calls":[],"dnd":false,"focused":null,"muted":false,"notice":null},)j"
              R"j("lines":[{"message":"","state":"connecting"},{"message":"200 OK","state":"connected"}],"presence":[]})j");
    EXPECT_EQ(take_effects_json(), R"j([{"message":"prêt","type":"log"}])j");
}

TEST_F(ProcessCore, ActionsAndDoNotDisturbReachTheSnapshot)
{
    // Do not disturb is set to a given value, whereas "mute" toggles: the first action mutes and
    // the second unmutes. Both work without an engine.
    set_dnd(true);
    EXPECT_TRUE(action(R"j({"type":"mute"})j"));
    EXPECT_FALSE(action(R"j({"type":"unknown"})j"));
    const std::string state = state_json();
    EXPECT_NE(state.find(R"j("dnd":true,"focused":null,"muted":true)j"), std::string::npos) << state;
    // Besides checking the way back, this returns the shared Core to its initial settings for
    // whichever test runs next.
    set_dnd(false);
    EXPECT_TRUE(action(R"j({"type":"mute"})j"));
    EXPECT_NE(state_json().find(R"j("dnd":false,"focused":null,"muted":false)j"), std::string::npos);
}
