// Local three-way conference (run through with-bench.sh with baresip peers
// 101 sending 1000 Hz and 102 sending 2000 Hz): once mixed, each far end
// hears the other one through the engine.
#include <gtest/gtest.h>

#include "engine_harness.h"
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

// Engine with line 0 registered, and one established call per far end;
// `hold_first` puts the first call on hold before the second is placed.
class Conference : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!on_bench()) {
			GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
		}
		log().clear();
		engine_ = std::make_unique<EngineRun>(bench_line("100"));
		ASSERT_TRUE(log().wait_kind(EV_REGISTERED)) << describe(log().all());
	}
	void TearDown() override
	{
		for (const std::string &c : calls_) {
			norvo_sip_hangup(c.c_str());
			EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, c));
		}
		if (engine_) {
			EXPECT_TRUE(engine_->stop());
		}
	}
	static EventLog &log() { return EventLog::instance(); }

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

	std::unique_ptr<EngineRun> engine_;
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

}  // namespace
