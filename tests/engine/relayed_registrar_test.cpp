// The phone reaches the bench's registrar through tests/engine/registrar_relay.py
// (run through with-bench.sh for its test PKI), which can reorder what the
// phone sends or drop one of its connections as a registrar would.
#include <gtest/gtest.h>

#include "engine_harness.h"
#include "registrar_relay.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

// The un-REGISTER of a replaced registration reaches the registrar a second
// after the REGISTER that replaces it (same Contact, instance and reg-id):
// the binding made by the new one is still there once both are done.
TEST(RelayedRegistrar, LateRemovalOfTheReplacedBindingKeepsTheNewOne)
{
	if (!on_bench())
		GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
	RelayRun relay("late-unregister", "--hold-unregister 1");
	ASSERT_TRUE(relay.ready());
	EventLog &log = EventLog::instance();
	log.clear();
	EngineRun engine(bench_line("100", RelayRun::proxy()));
	ASSERT_TRUE(log.wait_kind(EV_REGISTERED, 15s)) << describe(log.all());

	const size_t mark = log.size();
	ASSERT_EQ(norvo_sip_register(), 0);
	ASSERT_TRUE(log.wait([](const Event &e) { return e.kind == EV_REGISTERED; }, 20s, mark))
		<< describe(log.all());
	// The held un-REGISTER, and its answer to the challenge, have gone by.
	ASSERT_TRUE(wait_until([&] {
		const std::string t = relay.text();
		size_t held = 0, sent = 0;
		for (size_t at = t.find("unregister-held"); at != std::string::npos;
		     at = t.find("unregister-held", at + 1))
			++held;
		for (size_t at = t.find("unregister-sent"); at != std::string::npos;
		     at = t.find("unregister-sent", at + 1))
			++sent;
		return held >= 1 && sent == held;
	}, 15s)) << relay.text();
	// A challenge to it would be held again: the watch outlasts that.
	EXPECT_FALSE(wait_until([] { return !registered_at_proxy("100"); }, 3s))
		<< "binding lost\n" << relay.text();
	EXPECT_TRUE(engine.stop());
}

}  // namespace
