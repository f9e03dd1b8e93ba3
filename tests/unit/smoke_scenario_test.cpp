// The smoke test's scenario against a recording engine; the end-to-end twin runs
// the real program against the SIP bench.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "smoke/event_dump.h"
#include "smoke/smoke_scenario.h"

using namespace norvo;

namespace {

// Turns commands into text and does nothing else, so the reactions of the far end have to come
// from drive or from the test's script.
class RecordingEngine : public SmokeEngine {
public:
    std::vector<std::string> commands;
    void dial(std::string_view t) override { commands.push_back("dial " + std::string(t)); }
    void answer(std::string_view c) override { commands.push_back("answer " + std::string(c)); }
    void hangup(std::string_view c) override { commands.push_back("hangup " + std::string(c)); }
    void set_hold(std::string_view c, bool h) override
    {
        commands.push_back("hold " + std::string(c) + (h ? " on" : " off"));
    }
    void send_dtmf(std::string_view c, char32_t k) override
    {
        // The cast to char is enough for keys, which are ASCII, and makes the log show the
        // character instead of its number.
        commands.push_back("dtmf " + std::string(c) + " " + static_cast<char>(k));
    }
    void attended_transfer(std::string_view a, std::string_view b) override
    {
        commands.push_back("attended " + std::string(a) + " " + std::string(b));
    }
    void conference() override { commands.push_back("conference"); }
};

struct SmokeRun {
    // -1 means that no status has been decided yet; drive relies on real ones not being negative.
    int status = -1;
    unsigned last_tick = 0;
    std::vector<std::string> commands;        // "tick: command"
    std::string out, err;
};

using Script = std::multimap<unsigned, SipEvent>;

// Drives the scenario as the real run does, with events delivered at given ticks;
// `on_command` may schedule the far end's reaction to a command.
SmokeRun drive(Script script, std::optional<std::string> dial, SmokeOptions options)
{
    RecordingEngine engine;
    std::ostringstream out, err;
    SmokeScenario scenario(std::move(dial), std::move(options), engine, out, err);
    SmokeRun run;
    bool registration_only = false;
    unsigned tick = 0;
    size_t seen = 0;
    // Stamps new commands with the current tick. `seen` stays behind engine.commands between
    // calls, so a command is noted once, and the call has to come right after the step that may
    // have issued it or the tick would be wrong.
    const auto note_commands = [&] {
        for (; seen < engine.commands.size(); ++seen) {
            const std::string &c = engine.commands[seen];
            run.commands.push_back(std::to_string(tick) + ": " + c);
            // The far end closes a hung-up call at the next cycle.
            if (c.rfind("hangup ", 0) == 0)
                script.insert({tick + 1, SipEvent{SipEvent::CallClosed{c.substr(7), "Raccroché"}}});
        }
    };
    for (; tick < SMOKE_CYCLES; ++tick) {
        // Order within a tick: the cycle starts, the events of that tick arrive, then the cycle
        // ends. Commands issued in any of the three carry the same tick.
        scenario.start_cycle(tick);
        auto [begin, end] = script.equal_range(tick);
        // Copied before delivery because note_commands can insert into script meanwhile. If the
        // next scripted event is at tick 16, `end` points to it, and a CallClosed added for tick 4
        // while tick 3 is handled would land before `end` and be delivered one tick early.
        std::vector<SipEvent> now;
        for (auto it = begin; it != end; ++it)
            now.push_back(it->second);
        for (const SipEvent &e : now) {
            // A status from an event ends the run on the spot and skips the closing checks, as a
            // failed registration does with status 2.
            if (auto status = scenario.on_event(e)) {
                note_commands();
                run.status = *status;
                run.last_tick = tick;
                run.out = out.str();
                run.err = err.str();
                return run;
            }
            note_commands();
        }
        const auto next = scenario.end_cycle();
        note_commands();
        if (next == SmokeScenario::Next::Leave)
            break;
        // A run that only registers has no calls to count, so the check after the loop is skipped
        // for it.
        if (next == SmokeScenario::Next::RegistrationOnly) {
            registration_only = true;
            break;
        }
    }
    // Equals SMOKE_CYCLES when the loop ran out without a break, which is how a test recognizes a
    // timeout.
    run.last_tick = tick;
    if (!registration_only)
        if (auto status = scenario.check_registered_and_calls())
            run.status = *status;
    // Asked only when nothing before it has decided, so an earlier failure is not overwritten.
    if (run.status < 0)
        run.status = scenario.final_status();
    run.out = out.str();
    run.err = err.str();
    return run;
}

SipEvent registered(unsigned line = 0) { return {SipEvent::Registered{line, "Enregistré"}}; }
SipEvent outgoing(const char *call) { return {SipEvent::CallOutgoing{call, 0, "sip:200@pbx", ""}}; }
SipEvent established(const char *call) { return {SipEvent::CallEstablished{call, 0, "sip:200@pbx", "Ligne 1 · G722 · SRTP"}}; }

}  // namespace

TEST(SmokeScenario, RegistrationOnlySucceedsAfterSixCycles)
{
    // With no number to dial and no incoming call to wait for, registration at tick 0 leads to the
    // exit at the end of tick 6.
    const SmokeRun run = drive({{0, registered()}}, std::nullopt, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.last_tick, 6u);
    EXPECT_TRUE(run.commands.empty());
    EXPECT_EQ(run.out, "[smoke] Événement SIP : Registered { line: 0, msg: \"Enregistré\" }\n"
                       "[smoke] Test SIP Windows terminé avec succès !\n");
}

TEST(SmokeScenario, DialWithDtmfThenHangUp)
{
    SmokeOptions options;
    options.dtmf = "12#";
    // The punctuation of the dialled text is dropped, leaving 20012. The second line registers at
    // tick 1 and must not cause a second dial. Establishment at tick 3 puts the keys at 5, 7 and 9
    // and the hang-up at 9 + 12 = 21.
    const SmokeRun run = drive({{0, registered()}, {1, registered(1)}, {1, outgoing("c1")}, {3, established("c1")}},
                          "(200) 1-2", options);
    EXPECT_EQ(run.status, 0) << run.err;
    // Keys 2, 4 and 6 cycles after establishment; hang-up 12 cycles after the last slot.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"0: dial 20012", "5: dtmf c1 1", "7: dtmf c1 2", "9: dtmf c1 #",
                                                      "21: hangup c1"}));
    EXPECT_NE(run.out.find("[smoke] Appel sortant vers 20012...\n"), std::string::npos);
    EXPECT_NE(run.out.find("[smoke] Appel établi avec sip:200@pbx [Ligne 1 · G722 · SRTP]\n"), std::string::npos);
    EXPECT_NE(run.out.find("[smoke] Touche DTMF #\n"), std::string::npos);
    EXPECT_NE(run.out.find("[smoke] Raccrochage après 3 s d'audio chiffré...\n"), std::string::npos);
    EXPECT_NE(run.out.find("[smoke] Appel c1 terminé : Raccroché\n"), std::string::npos);
}

TEST(SmokeScenario, SecondCallThenAttendedTransfer)
{
    SmokeOptions options;
    options.second = "300";
    options.finish = "connect";
    // The first call is put on hold before the second is dialled, both in tick 2. The transfer
    // follows 12 cycles after the second call is established, 4 + 12 = 16. drive closes only calls
    // that were hung up, so the script has to close both transferred calls itself.
    const SmokeRun run = drive({{0, registered()}, {0, outgoing("c1")}, {2, established("c1")}, {3, outgoing("c2")},
                           {4, established("c2")}, {16, {SipEvent::CallClosed{"c1", "Transféré"}}},
                           {16, {SipEvent::CallClosed{"c2", "Transféré"}}}},
                          "200", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.commands, (std::vector<std::string>{"0: dial 200", "2: hold c1 on", "2: dial 300",
                                                      "16: attended c1 c2"}));
    EXPECT_NE(run.out.find("[smoke] Double appel : attente de c1 puis appel vers 300\n"), std::string::npos);
    EXPECT_NE(run.out.find("[smoke] Transfert supervisé : relier c1 (en attente) à c2\n"), std::string::npos);
}

TEST(SmokeScenario, MergeThenHangUpAllSixteenCyclesLater)
{
    SmokeOptions options;
    options.second = "300";
    options.finish = "merge";
    // The merge comes at 2 + 12 = 14 and the hang-up at 14 + 16 = 30. No closing events are
    // scripted, as drive adds them for the two hang-ups.
    const SmokeRun run = drive({{0, registered()}, {0, outgoing("c1")}, {1, established("c1")}, {1, outgoing("c2")},
                           {2, established("c2")}},
                          "200", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.commands, (std::vector<std::string>{"0: dial 200", "1: hold c1 on", "1: dial 300", "14: conference",
                                                      "30: hangup c1", "30: hangup c2"}));
    EXPECT_NE(run.out.find("[smoke] Conférence à 3 : fusion de 2 appels\n"), std::string::npos);
    EXPECT_NE(run.out.find("[smoke] Fin de la conférence : raccrocher tout\n"), std::string::npos);
}

TEST(SmokeScenario, ConnectWithOneCallFallsBackToHangUp)
{
    SmokeOptions options;
    options.finish = "connect";
    // Connecting takes two calls. With only one the scenario hangs up at the usual moment, 1 + 12
    // = 13, and still succeeds.
    const SmokeRun run = drive({{0, registered()}, {0, outgoing("c1")}, {1, established("c1")}}, "200", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.commands.back(), "13: hangup c1");
}

TEST(SmokeScenario, IncomingCallHoldsTheEstablishedOneFirst)
{
    SmokeOptions options;
    options.wait_incoming = true;
    options.expect_calls = 2;
    // Nothing is dialled here; both calls are answered as they arrive. The 12 cycles count from
    // the second call, established at tick 4, which gives 16. Counted from the first they would
    // have ended at 14, with the second call barely up.
    const SmokeRun run = drive({{0, registered()}, {1, {SipEvent::CallIncoming{"in1", 0, "sip:400@pbx", "Ventes"}}},
                           {2, established("in1")}, {3, {SipEvent::CallIncoming{"in2", 0, "sip:500@pbx", ""}}},
                           {4, established("in2")}},
                          std::nullopt, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.commands, (std::vector<std::string>{"1: answer in1", "3: hold in1 on", "3: answer in2",
                                                      "16: hangup in1", "16: hangup in2"}));
    // The two lines are searched as one text, which also proves their order: hold first, then
    // answer.
    EXPECT_NE(run.out.find("[smoke] Mise en attente de in1 avant de répondre\n"
                           "[smoke] Appel entrant de sip:500@pbx () -> réponse automatique\n"),
              std::string::npos);
}

TEST(SmokeScenario, FailureStatuses)
{
    // A failed registration of any line ends the run at once, even after another registered.
    const SmokeRun failed_reg = drive({{0, registered()}, {1, {SipEvent::RegisterFailed{1, "403 Forbidden"}}}}, "200", {});
    EXPECT_EQ(failed_reg.status, 2);
    EXPECT_EQ(failed_reg.err, "[smoke] ÉCHEC ENREGISTREMENT : 403 Forbidden\n");

    // No event arrives at all, so the loop uses up its cycles and the status is 1, distinct from
    // the 2 of a refused registration.
    const SmokeRun never = drive({}, std::nullopt, {});
    EXPECT_EQ(never.status, 1);
    EXPECT_EQ(never.last_tick, SMOKE_CYCLES);
    EXPECT_EQ(never.err, "[smoke] Délai dépassé sans enregistrement SIP\n");

    // A refused transfer makes the end status 3 even when every call then closes.
    SmokeOptions connect;
    connect.second = "300";
    connect.finish = "connect";
    // The transfer is due at 2 + 12 = 14, the refusal arrives at 15 and both calls close at 16.
    // The failure has to be remembered past the clean closing.
    const SmokeRun refused = drive({{0, registered()}, {0, outgoing("c1")}, {1, established("c1")}, {1, outgoing("c2")},
                               {2, established("c2")}, {15, {SipEvent::TransferFailed{"Transfert refusé"}}},
                               {16, {SipEvent::CallClosed{"c1", "x"}}}, {16, {SipEvent::CallClosed{"c2", "x"}}}},
                              "200", connect);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "[smoke] TRANSFERT REFUSÉ : Transfert refusé\n");

    // The call never answers: too few established calls.
    const SmokeRun unanswered = drive({{0, registered()}, {0, outgoing("c1")}}, "200", {});
    EXPECT_EQ(unanswered.status, 3);
    EXPECT_EQ(unanswered.err, "[smoke] 0 appel(s) établi(s) sur 1 attendu(s)\n");
}

TEST(SmokeScenario, GivesUpOnCallsStillOpenFortyCyclesAfterFinishing)
{
    SmokeOptions options;
    options.second = "300";
    options.finish = "connect";
    // The transfer is accepted but the calls never close (the recording engine does
    // not close attended transfers).
    const SmokeRun run = drive({{0, registered()}, {0, outgoing("c1")}, {1, established("c1")}, {1, outgoing("c2")},
                           {2, established("c2")}},
                          "200", options);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.commands.back(), "54: hangup c2");
    EXPECT_EQ(run.err, "[smoke] Appels encore ouverts après la fin du scénario : [\"c1\", \"c2\"]\n");
}

TEST(EventDump, QuotingAndVariants)
{
    // Quotes, backslashes, newline and tab get short escapes, while another control character
    // becomes its hexadecimal code in braces. Accented letters pass unchanged, as the next case
    // shows, and line numbers are printed without quotes.
    EXPECT_EQ(dump_event({SipEvent::Log{"a \"b\" \\ \n\t\x01"}}), R"(Log("a \"b\" \\ \n\t\u{1}"))");
    EXPECT_EQ(dump_event({SipEvent::CallIncoming{"7", 2, "sip:a@b", "Zoé"}}),
              R"(CallIncoming { call: "7", line: 2, peer: "sip:a@b", name: "Zoé" })");
    EXPECT_EQ(dump_event({SipEvent::CallEstablished{"7", 0, "p", "c"}}),
              R"(CallEstablished { call: "7", line: 0, peer: "p", codec_info: "c" })");
    EXPECT_EQ(dump_event({SipEvent::MediaEncrypted{"AES_CM_128_HMAC_SHA1_80"}}),
              R"(MediaEncrypted { info: "AES_CM_128_HMAC_SHA1_80" })");
    EXPECT_EQ(dump_call_list({}), "[]");
}
