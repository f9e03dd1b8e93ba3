// Calls between the engine (line 0 = user 100) and the bench's far ends:
// baresip peers 101 (G.722), 103 (PCMU only) and 104 (plain RTP only), and
// SIPp scenarios for exact protocol checks. Run through with-bench.sh.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

// Runs real calls between one engine and the bench's far ends and compares what both sides saw:
// the engine through events in the log, the far end through its control socket or SIPp's exit
// status. A test usually connects a Peer, dials or is dialled, takes the call id from the event
// and uses that id for later commands and waits. A return value of 0 from a command only means it
// was accepted, so the outcome is awaited as an event. Each test ends its calls and waits for the
// close before it checks recordings or scenario results.
class Calls : public RegisteredLine {
protected:

	// Matches on the call id, so the end of another call in the same log cannot satisfy the wait.
	std::optional<Event> wait_closed(const std::string &call, std::chrono::milliseconds limit = 10s)
	{
		return log().wait_kind(EV_CALL_CLOSED, limit, call);
	}
};

TEST_F(Calls, OutgoingCallIsEstablishedWithG722AndSrtpThenHungUp)
{
	// The control connection is opened before dialling, so the peer's events for this call are
	// already being collected when it starts.
	Peer peer("101");
	Event est;
	const std::string call = dial_established("101", &est);
	ASSERT_FALSE(call.empty()) << describe(log().all());
	EXPECT_EQ(est.line, 0);
	EXPECT_EQ(est.text, "sip:101@127.0.0.1");
	EXPECT_EQ(est.extra, "Ligne 1 · G722 · SRTP");
	auto menc = log().wait_kind(EV_MEDIA_ENCRYPTED, 5s, call);
	ASSERT_TRUE(menc) << describe(log().all());
	EXPECT_EQ(menc->text, "AES_CM_128_HMAC_SHA1_80");

	// The peer embeds the suite name in a longer parameter, hence the substring search here and
	// the exact comparison for the engine's own event.
	auto peer_menc = peer.wait("CALL_MENC");
	ASSERT_TRUE(peer_menc);
	EXPECT_NE(peer_menc->value("param", "").find("AES_CM_128_HMAC_SHA1_80"),
		  std::string::npos);
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));

	ASSERT_EQ(norvo_sip_hangup(call.c_str()), 0);
	auto closed = wait_closed(call);
	ASSERT_TRUE(closed);
	EXPECT_EQ(closed->text, "Appel terminé");
	EXPECT_TRUE(peer.wait("CALL_CLOSED"));
}

TEST_F(Calls, IncomingCallIsReportedThenAnswered)
{
	Peer peer("101");
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 10s);
	ASSERT_TRUE(in) << describe(log().all());
	EXPECT_EQ(in->line, 0);
	EXPECT_EQ(in->text, "sip:101@127.0.0.1");

	ASSERT_EQ(norvo_sip_answer(in->call.c_str()), 0);
	// Kind 13 on answering, then again once the ACK arrived.
	auto answered = log().wait_kind(EV_CALL_ESTABLISHED, 10s, in->call);
	ASSERT_TRUE(answered);
	EXPECT_EQ(answered->extra, "Ligne 1 · G722 · SRTP");
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));
	EXPECT_TRUE(log().wait_kind(EV_MEDIA_ENCRYPTED, 5s, in->call));

	// This time the far end hangs up, and the engine must report the same closing text as for a
	// local hangup.
	peer.cmd("hangup");
	auto closed = wait_closed(in->call);
	ASSERT_TRUE(closed) << describe(log().all());
	EXPECT_EQ(closed->text, "Appel terminé");
}

// Covers both offer directions. In the first call the engine offers and the peer's answer settles
// the codec, which the test reads from the label in `extra`.
TEST_F(Calls, PcmuIsChosenWhenThePeerOffersOnlyPcmu)
{
	Event est;
	const std::string call = dial_established("103", &est);
	ASSERT_FALSE(call.empty()) << describe(log().all());
	EXPECT_EQ(est.extra, "Ligne 1 · PCMU · SRTP");
	norvo_sip_hangup(call.c_str());
	EXPECT_TRUE(wait_closed(call));

	// The same peer calling us: its PCMU-only offer is answered with PCMU.
	Peer peer("103");
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 10s);
	ASSERT_TRUE(in);
	norvo_sip_answer(in->call.c_str());
	auto answered = log().wait_kind(EV_CALL_ESTABLISHED, 10s, in->call);
	ASSERT_TRUE(answered);
	EXPECT_EQ(answered->extra, "Ligne 1 · PCMU · SRTP");
	norvo_sip_hangup(in->call.c_str());
	EXPECT_TRUE(wait_closed(in->call));
}

TEST_F(Calls, PlainRtpOfferIsRefusedWithoutAnyReport)
{
	Peer peer("104");
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto closed = peer.wait("CALL_CLOSED", 10s);
	ASSERT_TRUE(closed);
	// 488 is SIP's "Not Acceptable Here"; it is looked for inside the peer's reason text.
	EXPECT_NE(closed->value("param", "").find("488"), std::string::npos)
		<< closed->dump();
	// A limit of 0 ms scans what is already logged without waiting. The peer has its final answer
	// by now, so the offer has been dealt with.
	EXPECT_FALSE(log().wait_kind(EV_CALL_INCOMING, 0ms)) << describe(log().all());
}

TEST_F(Calls, HoldSendsSendonlyAndResumeSendrecv)
{
	Peer peer("101");
	const std::string call = dial_established("101");
	ASSERT_FALSE(call.empty()) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));
	const std::string peer_log = bench("NORVO_BENCH_PEER_101_LOG");

	// The peer's log may already contain these attributes, so only growth beyond the counts taken
	// before the hold proves anything. Sendonly comes from our offer and recvonly from the peer's
	// answer.
	const size_t sendonly = count_in_file(peer_log, "a=sendonly");
	const size_t recvonly = count_in_file(peer_log, "a=recvonly");
	ASSERT_EQ(norvo_sip_set_hold(call.c_str(), 1), 0);
	EXPECT_TRUE(wait_until([&] {
		return count_in_file(peer_log, "a=sendonly") > sendonly &&
		       count_in_file(peer_log, "a=recvonly") > recvonly;
	}, 10s)) << "no sendonly re-INVITE answered recvonly";

	// Counted only after the hold exchange was seen. The resume adds one sendrecv in the offer and
	// one in the answer, so a count of 3 must reach at least 5.
	const size_t sendrecv = count_in_file(peer_log, "a=sendrecv");
	ASSERT_EQ(norvo_sip_set_hold(call.c_str(), 0), 0);
	EXPECT_TRUE(wait_until([&] {
		return count_in_file(peer_log, "a=sendrecv") >= sendrecv + 2;
	}, 10s)) << "no sendrecv re-INVITE answered sendrecv";

	// DTMF after resuming reaches the peer as RFC 4733 events.
	ASSERT_EQ(norvo_sip_send_dtmf(call.c_str(), '1'), 0);
	ASSERT_EQ(norvo_sip_send_dtmf(call.c_str(), '#'), 0);
	// Each wait removes the event it returns, so the second one yields the second digit and the
	// order of the two is checked as well.
	auto d1 = peer.wait("CALL_DTMF_START");
	auto d2 = peer.wait("CALL_DTMF_START");
	ASSERT_TRUE(d1 && d2);
	EXPECT_EQ(d1->value("param", ""), "1");
	EXPECT_EQ(d2->value("param", ""), "#");

	norvo_sip_hangup(call.c_str());
	EXPECT_TRUE(wait_closed(call));
}

TEST_F(Calls, AnswerWithoutSrtpEndsTheCall)
{
	// Stays -1 unless the scenario ran to an exit status. The thread writes it without a lock, so
	// it may be read only after the join.
	int rc = -1;
	std::thread sipp([&] {
		rc = run_command(bench("NORVO_BENCH_DIR") + "/sipp.sh --as 105 --bind"
				 " --var 'ANSWER_PROFILE=RTP/AVP' --var 'ANSWER_CRYPTO='"
				 " uas_answer --timeout 30");
	});
	// SIPp registers as 105 from its own thread; dialling before that registration is in place
	// would not reach it.
	ASSERT_EQ(run_command(bench("NORVO_BENCH_DIR") + "/bench.sh wait-registered 105 10"), 0);
	ASSERT_EQ(norvo_sip_dial("105"), 0);
	auto closed = log().wait_kind(EV_CALL_CLOSED, 15s);
	sipp.join();
	ASSERT_TRUE(closed) << describe(log().all());
	EXPECT_EQ(closed->text, "Chiffrement SRTP absent");
	EXPECT_FALSE(log().wait_kind(EV_CALL_ESTABLISHED, 0ms)) << describe(log().all());
	EXPECT_EQ(rc, 0);
}

// The far end challenges our re-INVITE and BYE with its own realm: the HA1
// is valid for the registrar's realm only, so nothing is answered (the
// scenario fails on a second INVITE or a BYE with credentials).
TEST_F(Calls, ChallengeFromAnotherRealmGetsNoCredentials)
{
	int rc = -1;
	std::thread sipp([&] {
		rc = run_command(bench("NORVO_BENCH_DIR") + "/sipp.sh --as 105 --bind " +
				 std::string(ENGINE_TEST_DIR) + "/sipp/uas_other_realm.xml --timeout 30");
	});
	ASSERT_EQ(run_command(bench("NORVO_BENCH_DIR") + "/bench.sh wait-registered 105 10"), 0);
	const std::string call = dial_established("105");
	ASSERT_FALSE(call.empty()) << describe(log().all());

	// The second ACK SIPp receives is the proxy's, for the 407.
	const std::string acks_seen = "[ $(cat " + bench("NORVO_BENCH_RUN") +
				      "/sipp/uas_other_realm-*.msg 2>/dev/null | grep -c '^ACK ') -ge 2 ]";
	ASSERT_EQ(norvo_sip_set_hold(call.c_str(), 1), 0);
	// The first ACK completes the call set-up. Waiting for the second keeps the hangup from
	// overtaking the challenged re-INVITE, so both challenges are exercised in turn.
	ASSERT_TRUE(wait_until([&] { return run_command(acks_seen) == 0; }, 10s));
	ASSERT_EQ(norvo_sip_hangup(call.c_str()), 0);
	EXPECT_TRUE(wait_closed(call));
	sipp.join();
	EXPECT_EQ(rc, 0);
}

TEST_F(Calls, StopEndsEveryCallAfterUnregistering)
{
	Peer peer("101");
	const std::string call = dial_established("101");
	ASSERT_FALSE(call.empty()) << describe(log().all());
	const auto t0 = Clock::now();
	ASSERT_EQ(norvo_sip_stop(), 0);
	auto closed = wait_closed(call, 5s);
	ASSERT_TRUE(closed) << describe(log().all());
	// A lower bound: the call must outlive the stop request for a while instead of being dropped
	// at once. t0 is taken before the request, so the time spent in that call counts too.
	EXPECT_GE(closed->at - t0, 780ms);
	EXPECT_TRUE(peer.wait("CALL_CLOSED"));
	// The engine thread must end by itself here, with no further stop request from the test.
	EXPECT_TRUE(wait_until([&] { return engine_->finished(); }, 5s));
	EXPECT_EQ(engine_->result(), 0);
}

TEST_F(Calls, ActiveLinePlacesCallsAndEachLineTakesItsOwn)
{
	const Line l1 = bench_line("102");
	ASSERT_EQ(norvo_sip_add_line(1, l1.user.c_str(), l1.domain.c_str(), l1.ha1.c_str(),
				     l1.proxy.c_str(), l1.display_name.c_str()), 0);
	ASSERT_TRUE(log().wait([](const Event &e) {
		return e.kind == EV_REGISTERED && e.line == 1;
	})) << describe(log().all());
	ASSERT_EQ(norvo_sip_select_line(1), 0);
	ASSERT_EQ(norvo_sip_select_line(4), 0);   // out of range: no change
	ASSERT_EQ(norvo_sip_select_line(-1), 0);
	Event est;
	const std::string call = dial_established("101", &est);
	ASSERT_FALSE(call.empty()) << describe(log().all());
	EXPECT_EQ(est.line, 1);
	EXPECT_EQ(est.extra, "Ligne 2 · G722 · SRTP");
	norvo_sip_hangup(call.c_str());
	ASSERT_TRUE(wait_closed(call));

	Peer peer("101");
	peer.cmd("dial", "sip:102@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 10s);
	ASSERT_TRUE(in) << describe(log().all());
	EXPECT_EQ(in->line, 1);
	norvo_sip_hangup(in->call.c_str());  // refused while ringing
	ASSERT_TRUE(wait_closed(in->call));
	auto refused = peer.wait("CALL_CLOSED");
	// Direction is the peer's view: our earlier call to it was incoming, its own dial is outgoing.
	// A late close of the former is discarded, and the loop also ends when a wait times out.
	while (refused && refused->value("direction", "") != "outgoing")
		refused = peer.wait("CALL_CLOSED");  // the first call's end came late
	ASSERT_TRUE(refused);
	EXPECT_NE(refused->value("param", "").find("486"), std::string::npos) << refused->dump();
}

TEST_F(Calls, UndiallableTargetIsLogged)
{
	// Even a target with a space in it is accepted with 0; the failure arrives later as a log
	// event.
	ASSERT_EQ(norvo_sip_dial("sip:a b@127.0.0.1"), 0);
	auto ev = log().wait_kind(EV_LOG, 5s);
	ASSERT_TRUE(ev) << describe(log().all());
	EXPECT_EQ(ev->text, "Impossible d'appeler (22)");
	EXPECT_FALSE(log().wait_kind(EV_CALL_OUTGOING, 0ms));
}

// A tone played into the capture device reaches the peer, and the peer's
// tone reaches the playback device (devices chosen while running).
TEST_F(Calls, AudioFlowsBothWays)
{
	MicTone mic;
	if (!mic.ok())
		GTEST_SKIP() << "needs the bench's PulseAudio";

	Peer peer("101");
	const std::string call = dial_established("101");
	ASSERT_FALSE(call.empty()) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));
	const std::string rec = bench("NORVO_BENCH_RUN") + "/engine-speaker.wav";
	EXPECT_TRUE(record_speaker(rec, 3, 15s));
	// Ending the call completes the peer's recording, which the last check reads.
	norvo_sip_hangup(call.c_str());
	ASSERT_TRUE(wait_closed(call));

	EXPECT_EQ(run_command("python3 " + bench("NORVO_BENCH_DIR") + "/wavtone.py " + rec +
			      " --expect 1000 --min-rms 300"), 0) << "the peer's 1000 Hz tone was not played";
	EXPECT_TRUE(peer_heard("101", 440)) << "the 440 Hz tone of our capture device did not reach the peer";
}

}  // namespace
