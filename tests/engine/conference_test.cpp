// Local three-way conference (run through with-bench.sh with baresip peers
// 101 sending 1000 Hz and 102 sending 2000 Hz): once mixed, each far end
// hears the other one through the engine, the local speaker plays both, and
// a party put on hold leaves the mix.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

// Size of the newest recording of what the peer decoded (0 when none).
long decoded_bytes(const std::string &user)
{
	const std::string snd = bench(("NORVO_BENCH_PEER_" + user + "_SND").c_str());
	const std::string out = bench("NORVO_BENCH_RUN") + "/dec-size-" + user;
	run_command("f=$(ls -t " + snd + "/*dec*.wav 2>/dev/null | head -n 1); "
		    "stat -c %s \"$f\" > " + out + " 2>/dev/null || echo 0 > " + out);
	return std::atol(read_text(out).c_str());
}

// Whether the peer's newest finished recording is dominated by `hz`.
bool peer_heard(const std::string &user, int hz)
{
	const std::string snd = bench(("NORVO_BENCH_PEER_" + user + "_SND").c_str());
	return run_command("python3 -c \"import sys; sys.path.insert(0, '" +
			   bench("NORVO_BENCH_DIR") +
			   "'); from wavtone import wait_for_wav, analyse;"
			   " i = analyse(wait_for_wav('" + snd + "', min_seconds=2, timeout=10));"
			   " print('" + user + " heard', i); sys.exit(abs(i.freq - " +
			   std::to_string(hz) + ") > 15 or i.rms < 300)\"") == 0;
}

// Amplitude of each tone in a 16-bit WAV between `from` and `to` seconds
// (to <= 0: the end): the Hann-windowed spectrum's peak within 12 Hz of the
// tone, averaged over 4096-sample windows, in sample units (a full-scale
// sine gives 32767). Empty when the file cannot be read.
const char *const tone_level_py = R"(import sys, math
sys.path.insert(0, sys.argv[1])
from wavtone import read_samples, _fft, WINDOW
rate, ch, s = read_samples(sys.argv[2])
start, end = float(sys.argv[3]), float(sys.argv[4])
s = s[int(start * rate):(int(end * rate) if end > 0 else len(s))]
hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (WINDOW - 1)) for i in range(WINDOW)]
gain = sum(hann) / 2
starts = list(range(0, len(s) - WINDOW + 1, WINDOW))[:24]
if not starts:
    sys.exit('only %.2f s of audio' % (len(s) / rate))
freqs = [float(f) for f in sys.argv[5:]]
levels = [0.0] * len(freqs)
for at in starts:
    spectrum = _fft([complex(s[at + i] * hann[i]) for i in range(WINDOW)])
    for n, f in enumerate(freqs):
        k = round(f * WINDOW / rate)
        span = max(1, round(12 * WINDOW / rate))
        levels[n] += max(abs(spectrum[b]) for b in range(k - span, k + span + 1)) / gain
for f, l in zip(freqs, levels):
    print(int(f), l / len(starts))
)";

std::map<int, double> tone_levels(const std::string &wav, double from, double to,
				  std::initializer_list<int> hz)
{
	const std::string run = bench("NORVO_BENCH_RUN");
	const std::string script = run + "/tone_level.py";
	std::ofstream(script) << tone_level_py;
	const std::string out = run + "/tone-levels";
	std::string cmd = "python3 " + script + " " + bench("NORVO_BENCH_DIR") + " " + wav + " " +
			  std::to_string(from) + " " + std::to_string(to);
	for (int f : hz)
		cmd += " " + std::to_string(f);
	std::map<int, double> levels;
	if (run_command(cmd + " > " + out) != 0)
		return levels;
	std::istringstream in(read_text(out));
	int f = 0;
	double level = 0;
	while (in >> f >> level)
		levels[f] = level;
	return levels;
}

std::string show(const std::map<int, double> &levels)
{
	std::string s;
	for (const auto &[f, l] : levels)
		s += std::to_string(f) + " Hz: " + std::to_string(l) + "  ";
	return s.empty() ? "(unreadable)" : s;
}

// Engine with line 0 registered, and one established call per far end;
// `hold_first` puts the first call on hold before the second is placed.
class Conference : public RegisteredLine {
protected:
	void TearDown() override
	{
		for (const std::string &c : calls_) {
			norvo_sip_hangup(c.c_str());
			EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, c));
		}
		RegisteredLine::TearDown();
	}

	void call_both(bool hold_first)
	{
		for (const char *user : {"101", "102"}) {
			const size_t mark = log().size();
			ASSERT_EQ(norvo_sip_dial(user), 0);
			auto out = log().wait([](const Event &e) { return e.kind == EV_CALL_OUTGOING; },
					      10s, mark);
			ASSERT_TRUE(out);
			ASSERT_TRUE(log().wait([&](const Event &e) {
				return e.kind == EV_CALL_ESTABLISHED && e.call == out->call;
			}, 15s, mark)) << describe(log().all());
			calls_.push_back(out->call);
			if (hold_first && calls_.size() == 1) {
				ASSERT_EQ(norvo_sip_set_hold(out->call.c_str(), 1), 0);
			}
		}
	}

	// Lets the conference run until both peers recorded a few seconds, then
	// ends the calls (which completes the recordings).
	void mix_for_a_while()
	{
		const long start101 = decoded_bytes("101"), start102 = decoded_bytes("102");
		ASSERT_EQ(norvo_sip_conference(), 0);
		EXPECT_TRUE(wait_until([&] {
			return decoded_bytes("102") > start102 + 4 * 32000 &&
			       (calls_held_ || decoded_bytes("101") > start101 + 4 * 32000);
		}, 20s));
		for (const std::string &c : calls_) {
			norvo_sip_hangup(c.c_str());
			EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, c));
		}
		calls_.clear();
	}

	std::vector<std::string> calls_;
	bool calls_held_ = false;
};

TEST_F(Conference, EachFarEndHearsTheOther)
{
	call_both(false);
	mix_for_a_while();
	EXPECT_TRUE(peer_heard("101", 2000)) << "101 did not hear 102 through the conference";
	EXPECT_TRUE(peer_heard("102", 1000)) << "102 did not hear 101 through the conference";
}

// baresip 1.0 stops recording what it decodes after a re-INVITE, so only the
// other far end can tell that the held call came back into the mix.
TEST_F(Conference, HeldCallIsResumedIntoTheMix)
{
	calls_held_ = true;
	call_both(true);
	mix_for_a_while();
	EXPECT_TRUE(peer_heard("102", 1000)) << "the resumed call is not in the mix";
}

// The local speaker (the bench's null sink, recorded from its monitor)
// plays both far ends; once 102 is held, neither the speaker nor 101 carries
// 102's tone any more. 102 itself cannot tell: baresip stops recording what it
// decodes after the hold re-INVITE it receives. baresip also stops sending
// once it answered recvonly, so this checks the end-to-end result; that the
// mix itself drops a held stream that keeps sending is shown by the media
// tests (mixer_test, pulse_test).
TEST_F(Conference, LocalSpeakerPlaysBothAndHoldTakesThePartyOut)
{
	if (bench("NORVO_BENCH_PULSE_SINK").empty()) {
		GTEST_SKIP() << "needs the bench's PulseAudio";
	}
	const std::string run = bench("NORVO_BENCH_RUN");
	const std::string sink = bench("NORVO_BENCH_PULSE_SINK");
	// A capture device nothing plays into: the parties hear only each other.
	const std::string quiet_mic = bench("NORVO_BENCH_PULSE_SINK2") + ".monitor";
	ASSERT_EQ(norvo_sip_set_audio_devices(sink.c_str(), quiet_mic.c_str()), 0);
	const auto record_speaker = [&](const std::string &name) {
		const std::string rec = run + "/" + name;
		Background recorder("parec --device=" + sink + ".monitor --rate=16000 --channels=1"
				    " --format=s16le --file-format=wav " + rec);
		EXPECT_TRUE(wait_until([&] { return read_text(rec).size() > 4 * 32000; }, 15s))
			<< "nothing recorded from " << sink << ".monitor";
		return rec;
	};
	const double rate101 = 32000.0;  // bytes per second of 101's G.722 recording (16 kHz)

	call_both(false);
	const long conf_at = decoded_bytes("101");
	ASSERT_EQ(norvo_sip_conference(), 0);
	const std::string mixed = record_speaker("speaker-conference.wav");

	// Hold 102 and wait until it received the hold re-INVITE: by then the mix
	// no longer takes it.
	const std::string log102 = bench("NORVO_BENCH_PEER_102_LOG");
	const size_t sendonly = count_in_file(log102, "a=sendonly");
	ASSERT_EQ(norvo_sip_set_hold(calls_[1].c_str(), 1), 0);
	ASSERT_TRUE(wait_until([&] { return count_in_file(log102, "a=sendonly") > sendonly; }, 10s))
		<< "102 received no hold re-INVITE";
	const long held_at = decoded_bytes("101");
	const std::string held = record_speaker("speaker-held.wav");
	EXPECT_TRUE(wait_until([&] { return decoded_bytes("101") > held_at + 3 * 32000; }, 10s));
	for (const std::string &c : calls_) {
		norvo_sip_hangup(c.c_str());
		EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, c));
	}
	calls_.clear();
	norvo_sip_set_audio_devices("", "");

	// The first second of each recording may predate the change.
	const auto before = tone_levels(mixed, 1.0, 0, {1000, 2000});
	const auto after = tone_levels(held, 1.0, 0, {1000, 2000});
	std::cout << "speaker in conference: " << show(before) << "\nspeaker with 102 held: "
		  << show(after) << "\n";
	ASSERT_EQ(before.size(), 2u) << show(before);
	ASSERT_EQ(after.size(), 2u) << show(after);
	EXPECT_GT(before.at(1000), 300) << "101's tone missing at the speaker in conference";
	EXPECT_GT(before.at(2000), 300) << "102's tone missing at the speaker in conference";
	EXPECT_GT(after.at(1000), 300) << "101's tone left the speaker when 102 was held";
	EXPECT_LT(after.at(2000), before.at(2000) / 10) << "the held party is still played";

	// 101's recording of the whole call: 102's tone while mixed, not once held.
	const std::string snd = bench("NORVO_BENCH_PEER_101_SND");
	const double conf_s = static_cast<double>(conf_at - 44) / rate101;
	const double held_s = static_cast<double>(held_at - 44) / rate101;
	ASSERT_EQ(run_command("python3 -c \"import sys; sys.path.insert(0, '" +
			      bench("NORVO_BENCH_DIR") + "'); from wavtone import wait_for_wav;"
			      " print(wait_for_wav('" + snd + "', min_seconds=" +
			      std::to_string(held_s + 3) + ", timeout=10))\" > " + run + "/rec101"), 0);
	std::string rec101 = read_text(run + "/rec101");
	rec101.erase(rec101.find_last_not_of('\n') + 1);
	const auto heard_mixed = tone_levels(rec101, conf_s + 1.0, held_s, {2000});
	const auto heard_held = tone_levels(rec101, held_s + 0.5, 0, {2000});
	std::cout << "101 in conference: " << show(heard_mixed) << "\n101 with 102 held: "
		  << show(heard_held) << "\n";
	ASSERT_EQ(heard_mixed.size(), 1u) << show(heard_mixed);
	ASSERT_EQ(heard_held.size(), 1u) << show(heard_held);
	EXPECT_GT(heard_mixed.at(2000), 300) << "101 did not hear 102 in conference";
	EXPECT_LT(heard_held.at(2000), heard_mixed.at(2000) / 10) << "101 still hears the held 102";
}

}  // namespace
