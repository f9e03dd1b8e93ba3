// What must not carry over from one call to the next (run through
// with-bench.sh with the baresip peers 101 and 102, the latter answering by
// hand, and the bench's PulseAudio): the microphone's mute ends with the calls
// it was set on, and a placed call takes the audio once it is answered.
#include <gtest/gtest.h>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

class Lifecycle : public RegisteredLine {
protected:
	// Waits until the peer's newest recording holds three seconds of a call
	// (earlier calls here last less than one; the peer may reuse a file name).
	static bool three_seconds_recorded(const std::string &user)
	{
		const std::string snd = bench(("NORVO_BENCH_PEER_" + user + "_SND").c_str());
		return wait_until([&] { return file_size(newest_recording(snd)) > 3 * 32000; }, 20s);
	}
};

// Mute during a call, hang up, call again: the far end hears the microphone.
TEST_F(Lifecycle, NextCallStartsWithTheMicrophoneLive)
{
	MicTone mic;
	if (!mic.ok())
		GTEST_SKIP() << "needs the bench's PulseAudio";

	Peer peer("101");
	const std::string first = dial_established("101");
	ASSERT_FALSE(first.empty()) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));
	ASSERT_EQ(norvo_sip_set_mute(1), 0);
	norvo_sip_hangup(first.c_str());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, first)) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_CLOSED"));

	const std::string second = dial_established("101");
	ASSERT_FALSE(second.empty()) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));
	EXPECT_TRUE(three_seconds_recorded("101"));
	norvo_sip_hangup(second.c_str());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, second)) << describe(log().all());

	EXPECT_TRUE(peer_heard("101", 440)) << "after a muted call, the next call's microphone did not reach the peer";
}

// Call A talks; call B is placed and rings; A is resumed meanwhile (it takes
// the audio); when B is answered, B takes the audio: its far end hears the
// microphone.
TEST_F(Lifecycle, AnsweredPlacedCallTakesTheAudio)
{
	MicTone mic;
	if (!mic.ok())
		GTEST_SKIP() << "needs the bench's PulseAudio";

	Peer p101("101"), p102("102");
	const std::string a = dial_established("101");
	ASSERT_FALSE(a.empty()) << describe(log().all());
	ASSERT_EQ(norvo_sip_set_hold(a.c_str(), 1), 0);

	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_dial("102"), 0);
	auto b = log().wait([](const Event &e) { return e.kind == EV_CALL_OUTGOING; }, 10s, mark);
	ASSERT_TRUE(b) << describe(log().all());
	ASSERT_TRUE(p102.wait("CALL_INCOMING"));
	ASSERT_EQ(norvo_sip_set_hold(a.c_str(), 0), 0);  // A talks again while B rings
	p102.cmd("accept");
	ASSERT_TRUE(log().wait_kind(EV_CALL_ESTABLISHED, 10s, b->call)) << describe(log().all());
	ASSERT_TRUE(p102.wait("CALL_ESTABLISHED"));
	EXPECT_TRUE(three_seconds_recorded("102"));
	norvo_sip_hangup(b->call.c_str());
	norvo_sip_hangup(a.c_str());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, b->call)) << describe(log().all());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, a)) << describe(log().all());

	EXPECT_TRUE(peer_heard("102", 440, "answered call heard")) << "the answered call did not get the microphone";
}

}  // namespace
