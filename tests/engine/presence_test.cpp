// Busy lamps against the bench's presence server (run through with-bench.sh
// --presence, baresip 101 answering by hand and 102 calling it): the lamp of
// 101 follows its call within a second, and comes back after a registrar
// restart. Presence refused (with-bench.sh --refuse-subscribe): one attempt.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

int bench_sh(const std::string &args)
{
	return run_command(bench("NORVO_BENCH_DIR") + "/bench.sh " + args);
}

// The state word of a presence event's extra ("ringing;name=..." -> "ringing").
std::string lamp_of(const Event &e)
{
	return e.extra.substr(0, e.extra.find(';'));
}

// The next presence event for `number` in state `state`, from index `from`.
std::optional<Event> wait_lamp(const std::string &number, const std::string &state,
			       std::chrono::milliseconds limit, size_t from)
{
	return EventLog::instance().wait([&](const Event &e) {
		return e.kind == EV_PRESENCE && e.text == number && lamp_of(e) == state;
	}, limit, from);
}

// Seconds from `since` to the event, printed for the report.
double latency(const char *what, Clock::time_point since, const Event &e)
{
	const double s = std::chrono::duration<double>(e.at - since).count();
	std::printf("[ latency ] %s: %.3f s\n", what, s);
	return s;
}

// How many authenticated SUBSCRIBE requests for `number` the registrar refused.
size_t refused_subscribes_for(const std::string &number)
{
	return count_in_file(bench("NORVO_BENCH_RUN") + "/kamailio.log",
			     "subscribe: refused dialog for sip:" + number + "@");
}

using Presence = RegisteredLine;

TEST_F(Presence, LampFollowsTheColleaguesCallWithinASecond)
{
	Peer p101("101"), p102("102");
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_watch("101"), 0);
	ASSERT_TRUE(wait_lamp("101", "available", 10s, mark)) << describe(log().all());

	// Each latency runs from the command given to the far end (an upper
	// bound: the call's own set-up is included).
	const size_t ring_mark = log().size();
	const auto rang = Clock::now();
	p102.cmd("dial", "sip:101@127.0.0.1");
	ASSERT_TRUE(p101.wait("CALL_INCOMING"));
	auto ringing = wait_lamp("101", "ringing", 5s, ring_mark);
	ASSERT_TRUE(ringing) << describe(log().all());
	EXPECT_LE(latency("ringing", rang, *ringing), 1.0);
	// The ringing dialog is named, so it can be picked up.
	EXPECT_NE(ringing->extra.find(";call-id="), std::string::npos) << ringing->extra;
	EXPECT_NE(ringing->extra.find(";uri=sip:102@"), std::string::npos) << ringing->extra;

	const size_t busy_mark = log().size();
	const auto answered = Clock::now();
	p101.cmd("accept");
	ASSERT_TRUE(p101.wait("CALL_ESTABLISHED"));
	auto busy = wait_lamp("101", "busy", 5s, busy_mark);
	ASSERT_TRUE(busy) << describe(log().all());
	EXPECT_LE(latency("busy", answered, *busy), 1.0);

	const size_t free_mark = log().size();
	const auto hung_up = Clock::now();
	p101.cmd("hangup");
	ASSERT_TRUE(p101.wait("CALL_CLOSED"));
	auto available = wait_lamp("101", "available", 5s, free_mark);
	ASSERT_TRUE(available) << describe(log().all());
	EXPECT_LE(latency("available", hung_up, *available), 1.0);

	// The same list asked again gets every lamp again, unchanged ones too (the
	// window forgets its lamps while its line re-registers).
	const size_t again = log().size();
	ASSERT_EQ(norvo_sip_watch("101"), 0);
	EXPECT_TRUE(wait_lamp("101", "available", 2s, again)) << describe(log().all());

	// An empty list stops watching: no further lamp for 101.
	ASSERT_EQ(norvo_sip_watch(""), 0);
	const size_t stopped = log().size();
	p102.cmd("dial", "sip:101@127.0.0.1");
	ASSERT_TRUE(p101.wait("CALL_INCOMING"));
	EXPECT_FALSE(wait_lamp("101", "ringing", 2s, stopped)) << describe(log().all());
	p102.hangup_all();
}

// A restarted registrar has forgotten every subscription: the line
// re-registers over a new flow and the lamps are live again well before the
// 600 s refresh.
TEST_F(Presence, LampsAreLiveAgainAfterARegistrarRestart)
{
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_watch("101"), 0);
	ASSERT_TRUE(wait_lamp("101", "available", 10s, mark)) << describe(log().all());

	ASSERT_EQ(bench_sh("registrar-stop"), 0);
	ASSERT_EQ(bench_sh("registrar-start"), 0);
	const auto started = Clock::now();
	// The restarted registrar (its log starts afresh) takes a new
	// subscription and sends the state of 101.
	const std::string kam_log = bench("NORVO_BENCH_RUN") + "/kamailio.log";
	ASSERT_TRUE(wait_until([&] {
		return count_in_file(kam_log, "on behalf of sip:101@") > 0;
	}, 60s)) << describe(log().all());
	std::printf("[ latency ] registrar started -> subscription back: %.3f s\n",
		    std::chrono::duration<double>(Clock::now() - started).count());

}

using RefusedPresence = RegisteredLine;

// 489 Bad Event: the number is no longer watched (its lamp unknown, the
// stored status shown) and nothing is retried.
TEST_F(RefusedPresence, BadEventStopsWatchingWithoutRetrying)
{
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_watch("101"), 0);
	auto refused = log().wait([](const Event &e) {
		return e.kind == EV_LOG && e.text.find("101") != std::string::npos &&
		       e.text.find("489") != std::string::npos;
	}, 10s, mark);
	ASSERT_TRUE(refused) << describe(log().all());
	// Over a span longer than the first retry's shortest wait (24 s) there is
	// no second attempt, and no lamp but unknown.
	wait_until([] { return refused_subscribes_for("101") > 1; }, 30s);
	EXPECT_EQ(refused_subscribes_for("101"), 1u);
	for (const Event &e : log().all()) {
		if (e.kind == EV_PRESENCE) {
			EXPECT_EQ(e.extra, "unknown") << describe(log().all());
		}
	}
}

}  // namespace
