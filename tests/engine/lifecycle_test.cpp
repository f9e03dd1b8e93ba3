// What must not carry over from one call to the next (run through
// with-bench.sh with the baresip peers 101 and 102, the latter answering by
// hand, and the bench's PulseAudio): the microphone's mute ends with the calls
// it was set on, and a placed call takes the audio once it is answered.
#include <glob.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

class Lifecycle : public RegisteredLine {};

// The newest decoded-audio recording of a baresip peer ("" when none).
std::string newest_recording(const std::string &folder)
{
	glob_t g{};
	std::string newest;
	long long newest_at = -1;
	if (glob((folder + "/*-dec.wav").c_str(), 0, nullptr, &g) == 0) {
		for (size_t i = 0; i < g.gl_pathc; ++i) {
			struct stat st {};
			if (stat(g.gl_pathv[i], &st) != 0)
				continue;
			const long long at = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
					     st.st_mtim.tv_nsec;
			if (at >= newest_at) {
				newest_at = at;
				newest = g.gl_pathv[i];
			}
		}
	}
	globfree(&g);
	return newest;
}

off_t file_size(const std::string &path)
{
	struct stat st {};
	return !path.empty() && stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Mute during a call, hang up, call again: the far end hears the microphone.
TEST_F(Lifecycle, NextCallStartsWithTheMicrophoneLive)
{
	const std::string sink = bench("NORVO_BENCH_PULSE_SINK");
	const std::string mic_sink = bench("NORVO_BENCH_PULSE_SINK2");
	if (sink.empty() || mic_sink.empty())
		GTEST_SKIP() << "needs the bench's PulseAudio";
	const std::string bench_dir = bench("NORVO_BENCH_DIR");
	const std::string snd = bench("NORVO_BENCH_PEER_101_SND");
	Background tone("sox -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 120 sine 440 | pacat"
			" --device=" + mic_sink + " --rate=16000 --channels=1 --format=s16le");
	ASSERT_EQ(norvo_sip_set_audio_devices(sink.c_str(), (mic_sink + ".monitor").c_str()), 0);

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
	// At least three seconds of this call in the peer's recording of it (the
	// muted call lasted less than one, and the peer may reuse its file name).
	EXPECT_TRUE(wait_until([&] { return file_size(newest_recording(snd)) > 3 * 32000; }, 20s));
	norvo_sip_hangup(second.c_str());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, second)) << describe(log().all());
	norvo_sip_set_audio_devices("", "");

	EXPECT_EQ(run_command("python3 -c \"import sys; sys.path.insert(0, '" + bench_dir +
			      "'); from wavtone import wait_for_wav, analyse;"
			      " i = analyse(wait_for_wav('" + snd + "', min_seconds=2, timeout=15));"
			      " print('peer heard', i); sys.exit(abs(i.freq - 440) > 15 or i.rms < 300)\""), 0)
		<< "after a muted call, the next call's microphone did not reach the peer";
}

// Call A talks; call B is placed and rings; A is resumed meanwhile (it takes
// the audio); when B is answered, B takes the audio: its far end hears the
// microphone.
TEST_F(Lifecycle, AnsweredPlacedCallTakesTheAudio)
{
	const std::string sink = bench("NORVO_BENCH_PULSE_SINK");
	const std::string mic_sink = bench("NORVO_BENCH_PULSE_SINK2");
	if (sink.empty() || mic_sink.empty())
		GTEST_SKIP() << "needs the bench's PulseAudio";
	const std::string bench_dir = bench("NORVO_BENCH_DIR");
	Background tone("sox -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 120 sine 440 | pacat"
			" --device=" + mic_sink + " --rate=16000 --channels=1 --format=s16le");
	ASSERT_EQ(norvo_sip_set_audio_devices(sink.c_str(), (mic_sink + ".monitor").c_str()), 0);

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
	const std::string snd = bench("NORVO_BENCH_PEER_102_SND");
	EXPECT_TRUE(wait_until([&] { return file_size(newest_recording(snd)) > 3 * 32000; }, 20s));
	norvo_sip_hangup(b->call.c_str());
	norvo_sip_hangup(a.c_str());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, b->call)) << describe(log().all());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, a)) << describe(log().all());
	norvo_sip_set_audio_devices("", "");

	EXPECT_EQ(run_command("python3 -c \"import sys; sys.path.insert(0, '" + bench_dir +
			      "'); from wavtone import wait_for_wav, analyse;"
			      " i = analyse(wait_for_wav('" + snd + "', min_seconds=2, timeout=15));"
			      " print('answered call heard', i); sys.exit(abs(i.freq - 440) > 15 or i.rms < 300)\""), 0)
		<< "the answered call did not get the microphone";
}

}  // namespace
