// A line slot re-created while one of its calls is still closing (run through
// with-bench.sh for its test PKI; the proxy is tests/engine/stale_flow_proxy.py).
// The old line's BYE is never answered, so its SIP stack and its connection
// live on; an INVITE then arriving on that old connection must find no line
// (under AddressSanitizer a listener left pointing at the released line
// would be caught here).
#include <gtest/gtest.h>

#include "engine_harness.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

constexpr int PROXY_PORT = 5071;

bool log_has(const std::string &path, const std::string &line)
{
	return read_text(path).find(line + "\n") != std::string::npos;
}

TEST(StaleFlow, InviteOnTheFlowOfAReplacedLineFindsNoLine)
{
	if (!on_bench())
		GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
	const std::string run = bench("NORVO_BENCH_RUN");
	const std::string log_path = run + "/stale-flow-proxy.log";
	Background proxy("python3 " + std::string(ENGINE_TEST_DIR) + "/stale_flow_proxy.py --port " +
			 std::to_string(PROXY_PORT) + " --cert " + run + "/pki/server.crt --key " + run +
			 "/pki/server.key --log " + log_path);
	ASSERT_TRUE(wait_until([&] { return log_has(log_path, "ready"); }, 10s));

	EventLog &log = EventLog::instance();
	log.clear();
	Line line = bench_line("100");
	line.proxy = "sip:127.0.0.1:" + std::to_string(PROXY_PORT) + ";transport=tls";
	EngineRun engine(line);
	ASSERT_TRUE(log.wait_kind(EV_REGISTERED)) << describe(log.all());

	ASSERT_EQ(norvo_sip_dial("200"), 0);
	auto est = log.wait_kind(EV_CALL_ESTABLISHED, 10s);
	ASSERT_TRUE(est) << describe(log.all());

	// The slot is re-created: the call is hung up (its BYE stays unanswered)
	// and the new line registers over a new connection, after which the proxy
	// sends an INVITE down the old one.
	const size_t mark = log.size();
	ASSERT_EQ(norvo_sip_add_line(0, line.user.c_str(), line.domain.c_str(), line.ha1.c_str(),
				     line.proxy.c_str(), line.display_name.c_str()), 0);
	ASSERT_TRUE(log.wait_kind(EV_CALL_CLOSED, 10s, est->call)) << describe(log.all());
	ASSERT_TRUE(log.wait([](const Event &e) { return e.kind == EV_REGISTERED; }, 10s, mark))
		<< describe(log.all());
	ASSERT_TRUE(wait_until([&] { return read_text(log_path).find("stale-invite-sent") != std::string::npos; },
			       10s))
		<< read_text(log_path);

	// The engine goes on: a new call on the new line works, and the INVITE of
	// the old flow never rang.
	const size_t mark2 = log.size();
	ASSERT_EQ(norvo_sip_dial("201"), 0);
	EXPECT_TRUE(log.wait([](const Event &e) { return e.kind == EV_CALL_ESTABLISHED; }, 10s, mark2))
		<< describe(log.all());
	for (const Event &e : log.all())
		EXPECT_NE(e.kind, EV_CALL_INCOMING) << describe(log.all());
	EXPECT_TRUE(engine.stop());
}

// A registrar that does not require outbound and never answers CRLF pings
// (the same proxy swallows them): the phone keeps pinging but never ends
// the flow for a missing pong, so the line stays on its first connection.
TEST(SilentRegistrar, MissingPongsNeverEndAFlowWithoutOutbound)
{
	if (!on_bench())
		GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
	const std::string run = bench("NORVO_BENCH_RUN");
	const std::string log_path = run + "/silent-registrar.log";
	Background proxy("python3 " + std::string(ENGINE_TEST_DIR) + "/stale_flow_proxy.py --port " +
			 std::to_string(PROXY_PORT) + " --cert " + run + "/pki/server.crt --key " + run +
			 "/pki/server.key --log " + log_path);
	ASSERT_TRUE(wait_until([&] { return log_has(log_path, "ready"); }, 10s));

	EventLog &log = EventLog::instance();
	log.clear();
	Line line = bench_line("100");
	line.proxy = "sip:127.0.0.1:" + std::to_string(PROXY_PORT) + ";transport=tls";
	EngineRun engine(line);
	ASSERT_TRUE(log.wait_kind(EV_REGISTERED)) << describe(log.all());
	const size_t mark = log.size();
	// Three keep-alive periods, each pong long overdue.
	EXPECT_FALSE(log.wait([](const Event &e) {
		return e.kind == EV_REGISTERING || e.kind == EV_REGISTER_FAILED;
	}, 80s, mark)) << describe(log.all());
	EXPECT_FALSE(log_has(log_path, "closed 1")) << read_text(log_path);
	EXPECT_FALSE(log_has(log_path, "register 2")) << read_text(log_path);
	EXPECT_TRUE(engine.stop());
}

}  // namespace
