// A test fixture for the bench: one engine run with line 0 as user 100,
// registered before each test and stopped after it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_harness.h"
#include "vorovedu.h"

namespace engine_test {

class RegisteredLine : public ::testing::Test {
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
		if (engine_) {
			EXPECT_TRUE(engine_->stop());
		}
	}
	static EventLog &log() { return EventLog::instance(); }

	// Dials and waits for the call to be established; its id ("" on failure).
	std::string dial_established(const std::string &target, Event *established = nullptr)
	{
		const size_t mark = log().size();
		EXPECT_EQ(norvo_sip_dial(target.c_str()), 0);
		auto out = log().wait([](const Event &e) { return e.kind == EV_CALL_OUTGOING; },
				      10s, mark);
		if (!out)
			return {};
		auto est = log().wait([&](const Event &e) {
			return e.kind == EV_CALL_ESTABLISHED && e.call == out->call;
		}, 15s, mark);
		if (!est)
			return {};
		if (established)
			*established = *est;
		return out->call;
	}

	std::unique_ptr<EngineRun> engine_;
};

}  // namespace engine_test
