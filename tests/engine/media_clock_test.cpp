// The media clock end to end: a call whose capture device delivers two
// seconds of audio at a time (PulseAudio's sine source) still sends one
// packet per 20 ms, so the far end's recording lasts as long as the call and
// has no holes. Run through with-bench.sh with peer 101.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

// Size in bytes of the newest "*-dec.wav" in `folder` (0 when none).
uintmax_t newest_recording_size(const std::string &folder)
{
	namespace fs = std::filesystem;
	std::error_code ec;
	uintmax_t size = 0;
	auto newest = fs::file_time_type::min();
	for (const auto &entry : fs::directory_iterator(folder, ec)) {
		const std::string name = entry.path().filename().string();
		if (name.size() < 8 || name.compare(name.size() - 8, 8, "-dec.wav") != 0)
			continue;
		if (entry.last_write_time(ec) >= newest) {
			newest = entry.last_write_time(ec);
			size = entry.file_size(ec);
		}
	}
	return size;
}

// Output of a shell command ("" when it fails to start).
std::string command_output(const std::string &command)
{
	std::string out;
	FILE *p = popen(command.c_str(), "r");
	if (!p)
		return out;
	char buf[256];
	while (fgets(buf, sizeof(buf), p))
		out += buf;
	pclose(p);
	return out;
}

class MediaClock : public RegisteredLine {};

TEST_F(MediaClock, BurstyCaptureDeviceGivesARecordingAsLongAsTheCall)
{
	if (bench("NORVO_BENCH_PULSE_SINK").empty()) {
		GTEST_SKIP() << "needs the bench's PulseAudio";
	}
	const std::string bench_dir = bench("NORVO_BENCH_DIR");
	const std::string snd = bench("NORVO_BENCH_PEER_101_SND");
	ASSERT_EQ(run_command("pactl load-module module-sine-source source_name=norvo_burst"
			      " rate=16000 frequency=440 >/dev/null"), 0);
	ASSERT_EQ(norvo_sip_set_audio_devices(bench("NORVO_BENCH_PULSE_SINK").c_str(), "norvo_burst"), 0);

	Peer peer("101");
	Event est;
	const std::string call = dial_established("101", &est);
	ASSERT_FALSE(call.empty()) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));
	// The call lasts until the far end recorded 12 s (16 kHz, 16 bits); a phone
	// sending too many packets gets there early.
	EXPECT_TRUE(wait_until([&] { return newest_recording_size(snd) >= 44 + 12 * 32000; }, 40s));
	ASSERT_EQ(norvo_sip_hangup(call.c_str()), 0);
	auto closed = log().wait_kind(EV_CALL_CLOSED, 10s, call);
	ASSERT_TRUE(closed) << describe(log().all());
	EXPECT_TRUE(peer.wait("CALL_CLOSED"));
	norvo_sip_set_audio_devices("", "");
	EXPECT_EQ(run_command("pactl unload-module module-sine-source"), 0);
	const double call_seconds = std::chrono::duration<double>(closed->at - est.at).count();

	// Length of the recording, and its longest stretch of silence after the
	// first 3 s (the device's first bursts).
	const std::string report = command_output(
		"python3 -c \"import sys; sys.path.insert(0, '" + bench_dir + "');"
		" from wavtone import wait_for_wav, read_samples;"
		" rate, ch, s = read_samples(wait_for_wav('" + snd + "', min_seconds=5, timeout=10));"
		" block = rate // 50; quiet = [max(abs(x) for x in s[i:i + block]) < 300"
		"   for i in range(3 * rate, len(s) - block, block)];"
		" run = best = 0\n"
		"for q in quiet:\n"
		"    run = run + 1 if q else 0; best = max(best, run)\n"
		"print(len(s) / rate, best * 0.02)\"");
	std::istringstream in(report);
	double recorded = 0, longest_gap = -1;
	in >> recorded >> longest_gap;
	ASSERT_GE(longest_gap, 0) << report;
	// One packet per 20 ms: the recording lasts the call's length, within the
	// call set-up and tear-down and 2 % (the bug gave 1.6 times the call).
	EXPECT_NEAR(recorded, call_seconds, 0.5 + 0.02 * call_seconds)
		<< "call " << call_seconds << " s, far end's recording " << recorded << " s";
	EXPECT_LT(longest_gap, 0.5) << "silence in the far end's recording";
}

}  // namespace
