// Calls whose far end misbehaves on the media path, against the bench's
// baresip peers: 101 (G.722, 20 ms) is frozen mid-call with SIGSTOP; 105 sends
// and asks for 30 ms packets. Run through with-bench.sh.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

// A far end frozen by SIGSTOP while the object lives (and thawed however the
// test ends).
class Frozen {
public:
	explicit Frozen(pid_t pid) : pid_(pid) { EXPECT_EQ(kill(pid_, SIGSTOP), 0); }
	~Frozen() { thaw(); }
	Frozen(const Frozen &) = delete;
	Frozen &operator=(const Frozen &) = delete;
	void thaw()
	{
		if (pid_ > 0)
			kill(pid_, SIGCONT);
		pid_ = -1;
	}

private:
	pid_t pid_;
};

class MediaPeers : public RegisteredLine {
protected:
	// Holds or resumes the call and waits until the peer answered the re-INVITE.
	void hold(const std::string &call, bool on)
	{
		const std::string peer_log = bench("NORVO_BENCH_PEER_101_LOG");
		const char *ours = on ? "a=sendonly" : "a=sendrecv";
		const char *theirs = on ? "a=recvonly" : "a=sendrecv";
		const size_t a = count_in_file(peer_log, ours), b = count_in_file(peer_log, theirs);
		ASSERT_EQ(norvo_sip_set_hold(call.c_str(), on ? 1 : 0), 0);
		EXPECT_TRUE(wait_until([&] {
			return count_in_file(peer_log, ours) > a && count_in_file(peer_log, theirs) > b;
		}, 10s)) << "the peer did not answer the " << ours << " re-INVITE";
	}
};

// No RTP and no RTCP for 30 s from a far end that vanished: the call ends
// with kind 14 "Connexion perdue avec le correspondant". A held call is exempt,
// however long the far end stays silent.
TEST_F(MediaPeers, VanishedFarEndEndsTheCallButNotWhileHeld)
{
	const std::string pid_text = bench("NORVO_BENCH_PEER_101_PID");
	const pid_t pid = pid_t(std::stol(pid_text));
	ASSERT_GT(pid, 1);
	Peer peer("101");
	const std::string call = dial_established("101");
	ASSERT_FALSE(call.empty()) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));

	// Held, the far end frozen for longer than the limit: the call stays.
	hold(call, true);
	{
		Frozen frozen(pid);
		EXPECT_FALSE(log().wait_kind(EV_CALL_CLOSED, 36s, call))
			<< "a held call ended while its far end was silent";
	}
	hold(call, false);

	// Resumed, then frozen: the call ends within the limit and not before it.
	Frozen frozen(pid);
	const auto stopped = Clock::now();
	auto closed = log().wait_kind(EV_CALL_CLOSED, 75s, call);
	ASSERT_TRUE(closed) << describe(log().all());
	EXPECT_EQ(closed->line, 0);
	EXPECT_EQ(closed->text, "Connexion perdue avec le correspondant");
	const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(closed->at - stopped);
	EXPECT_GE(after, 29s) << after.count() << " ms";
	EXPECT_LE(after, 45s) << after.count() << " ms";

	// Thawed, the far end takes our BYE and goes on working.
	frozen.thaw();
	EXPECT_TRUE(peer.wait("CALL_CLOSED", 15s));
	EXPECT_FALSE(peer.cmd("reginfo").empty());
}

// A far end that sends 30 ms packets and asks for them: its tone plays on our
// speaker without gaps, and ours reaches it.
TEST_F(MediaPeers, ThirtyMillisecondPacketsPlayWithoutGaps)
{
	const std::string run = bench("NORVO_BENCH_RUN");
	const std::string bench_dir = bench("NORVO_BENCH_DIR");
	MicTone mic;
	if (!mic.ok())
		GTEST_SKIP() << "needs the bench's PulseAudio";

	Peer peer("105");
	const std::string call = dial_established("105");
	ASSERT_FALSE(call.empty()) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED"));
	EXPECT_GT(count_in_file(bench("NORVO_BENCH_PEER_105_LOG"), "a=ptime:30"), 0u);
	const std::string rec = run + "/engine-speaker-30ms.wav";
	EXPECT_TRUE(record_speaker(rec, 4, 15s));
	norvo_sip_hangup(call.c_str());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, call));
	norvo_sip_set_audio_devices("", "");

	EXPECT_EQ(run_command("python3 " + bench_dir + "/wavtone.py " + rec +
			      " --expect 1000 --min-rms 300 --skip 0.5"), 0)
		<< "the peer's 1000 Hz tone was not played";
	// 30 ms packets played as 20 ms frames leave a short silence every 60 ms.
	// Counted on 10 ms windows after the first half second: short gaps (up to
	// 40 ms, tone on both sides) are that fault; a long stall of a loaded
	// machine is not.
	EXPECT_EQ(run_command("python3 -c \"import sys, math, re; sys.path.insert(0, '" + bench_dir +
			      "'); from wavtone import read_samples;"
			      " rate, ch, s = read_samples('" + rec + "'); n = rate // 100;"
			      " lv = [math.sqrt(sum(v * v for v in s[i:i + n]) / n) for i in range(rate // 2, len(s) - n, n)];"
			      " med = sorted(lv)[len(lv) // 2];"
			      " m = ''.join('q' if v < med / 4 else 't' for v in lv);"
			      " short = len(re.findall(r'(?<=t)q{1,4}(?=t)', m));"
			      " print('windows', len(m), 'median rms', round(med), 'short gaps', short);"
			      " sys.exit(med < 300 or short > 8)\""), 0)
		<< "gaps in what the speaker played";
	EXPECT_TRUE(peer_heard("105", 440)) << "the 440 Hz tone of our capture device did not reach the peer";
}

}  // namespace
