// Restarting the engine through the bridge the program uses (run through
// with-bench.sh with its PulseAudio, no far end): a stop followed at once by a
// start registers every line of the new start with the new start's devices;
// a stop issued while a start is on its way is never lost; a refused start
// says so on every line.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_harness.h"
#include "sip/sip.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

norvo::SipAccount bench_account(const std::string &user)
{
	const Line l = bench_line(user);
	return norvo::SipAccount{.provisioning_url = {}, .user = l.user, .domain = l.domain,
				 .ha1 = l.ha1, .proxy = l.proxy, .display_name = l.display_name};
}

// Reads events until every listed line is registered; false on a failure or
// when the limit passes. Other events are kept in `seen`.
bool wait_registered(norvo::SipEventReceiver &rx, std::set<unsigned> lines,
		     std::vector<norvo::SipEvent> &seen, std::chrono::seconds limit = 20s)
{
	const auto end = Clock::now() + limit;
	while (!lines.empty() && Clock::now() < end) {
		auto ev = rx.recv_for(200ms);
		if (!ev)
			continue;
		if (const auto *ok = std::get_if<norvo::SipEvent::Registered>(&ev->kind))
			lines.erase(ok->line);
		seen.push_back(std::move(*ev));
	}
	return lines.empty();
}

template <class Kind>
std::optional<Kind> wait_for(norvo::SipEventReceiver &rx, std::chrono::seconds limit = 15s)
{
	const auto end = Clock::now() + limit;
	while (Clock::now() < end) {
		auto ev = rx.recv_for(200ms);
		if (!ev)
			continue;
		if (const auto *k = std::get_if<Kind>(&ev->kind))
			return *k;
	}
	return std::nullopt;
}

// The first field of each row of `pactl list short WHAT` whose second field
// is `value` (sources: index and name; source-outputs: index and source index).
std::vector<std::string> pactl_rows(const std::string &what, const std::string &value)
{
	const std::string out = bench("NORVO_BENCH_RUN") + "/pactl-" + what + ".txt";
	run_command("pactl list short " + what + " > '" + out + "'");
	std::vector<std::string> ids;
	std::istringstream text(read_text(out));
	for (std::string row; std::getline(text, row);) {
		const size_t tab = row.find('\t');
		if (tab != std::string::npos && row.compare(tab + 1, value.size() + 1, value + "\t") == 0)
			ids.push_back(row.substr(0, tab));
	}
	return ids;
}

// The PulseAudio index of a source, "" when there is none of that name.
std::string source_index(const std::string &name)
{
	const std::vector<std::string> ids = pactl_rows("sources", name);
	return ids.empty() ? std::string() : ids.front();
}

// Whether some record stream of the PulseAudio server reads that source.
bool source_in_use(const std::string &index)
{
	return !pactl_rows("source-outputs", index).empty();
}

// How many location bindings Kamailio holds for the user.
int bindings_at_proxy(const std::string &user)
{
	const std::string out = bench("NORVO_BENCH_RUN") + "/bindings-" + user + ".txt";
	run_command("kamcmd -s '" + bench("NORVO_BENCH_KAMAILIO_CTL") + "' ul.lookup location s:" +
		    user + " > '" + out + "' 2>/dev/null");
	const std::string text = read_text(out);
	int n = 0;
	for (size_t at = text.find("Address:"); at != std::string::npos; at = text.find("Address:", at + 1))
		++n;
	return n;
}

// Dials `to` from line `from` and expects the call on line `on`; hangs up.
void expect_call_reaches(norvo::SipEventReceiver &rx, int from, const char *to, unsigned on)
{
	norvo::select_line(from);
	norvo::dial(to);
	auto in = wait_for<norvo::SipEvent::CallIncoming>(rx);
	ASSERT_TRUE(in) << "no call reached " << to;
	EXPECT_EQ(in->line, on);
	norvo::hangup(in->call);
	EXPECT_TRUE(wait_for<norvo::SipEvent::CallClosed>(rx));
}

TEST(Restart, AStopIssuedWhileAStartIsOnItsWayIsNeverLost)
{
	if (!on_bench())
		GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
	const std::string ca = bench("NORVO_BENCH_CA");
	const std::vector<norvo::SipAccount> lines{bench_account("100"), bench_account("102")};
	const std::string sink = bench("NORVO_BENCH_PULSE_SINK"), mic = bench("NORVO_BENCH_PULSE_SOURCE");
	std::vector<norvo::SipEvent> seen;

	// The 50 ms pauses are the user's quick change of mind, not a wait for
	// anything: the stop lands while the engine is still starting (the
	// sound server), then while it waits for the previous engine to end.
	auto first = norvo::start_engine(ca, lines, sink, mic);
	std::this_thread::sleep_for(50ms);
	norvo::stop_engine();
	auto second = norvo::start_engine(ca, lines, sink, mic);
	ASSERT_TRUE(wait_registered(second, {0, 1}, seen, 30s)) << "the start after a quick stop";

	norvo::stop_engine();
	auto third = norvo::start_engine(ca, lines, sink, mic);
	std::this_thread::sleep_for(50ms);
	norvo::stop_engine();
	auto last = norvo::start_engine(ca, lines, sink, mic);
	ASSERT_TRUE(wait_registered(last, {0, 1}, seen, 30s)) << "the start after a stop of a waiting start";

	// Only the last engine is bound: every earlier one un-registered.
	EXPECT_TRUE(wait_until([] { return bindings_at_proxy("100") == 1 && bindings_at_proxy("102") == 1; },
			       10s))
		<< bindings_at_proxy("100") << " and " << bindings_at_proxy("102") << " bindings";
	expect_call_reaches(last, 1, "100", 0);
	expect_call_reaches(last, 0, "102", 1);

	norvo::stop_engine();
	EXPECT_TRUE(wait_until([] { return bindings_at_proxy("100") == 0 && bindings_at_proxy("102") == 0; },
			       10s))
		<< "a lost engine is still registered";
	EXPECT_TRUE(wait_until([&] { return norvo_sip_select_line(0) == -1; }, 10s));
}

// A start while an engine runs (no stop before it) is refused, and each of
// its lines says so instead of staying silent.
TEST(Restart, ARefusedStartReportsOnEveryLine)
{
	if (!on_bench())
		GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
	const std::string ca = bench("NORVO_BENCH_CA");
	const std::vector<norvo::SipAccount> lines{bench_account("100"), bench_account("102")};
	std::vector<norvo::SipEvent> seen;
	auto running = norvo::start_engine(ca, lines, "", "");
	ASSERT_TRUE(wait_registered(running, {0, 1}, seen));

	auto refused = norvo::start_engine(ca, lines, "", "");
	std::set<unsigned> failed;
	const auto end = Clock::now() + 10s;
	while (failed.size() < 2 && Clock::now() < end) {
		auto ev = refused.recv_for(200ms);
		if (!ev)
			continue;
		if (const auto *f = std::get_if<norvo::SipEvent::RegisterFailed>(&ev->kind)) {
			EXPECT_EQ(f->err, "Démarrage refusé : le moteur SIP est déjà en marche");
			failed.insert(f->line);
		}
	}
	EXPECT_EQ(failed, (std::set<unsigned>{0, 1}));
	// The running engine keeps its lines.
	EXPECT_TRUE(registered_at_proxy("100"));
	EXPECT_TRUE(registered_at_proxy("102"));

	norvo::stop_engine();
	EXPECT_TRUE(wait_until([] { return !registered_at_proxy("100") && !registered_at_proxy("102"); }, 10s));
	EXPECT_TRUE(wait_until([&] { return norvo_sip_select_line(0) == -1; }, 10s));
}

TEST(Restart, StopThenStartAtOnceRegistersEveryLineWithTheNewDevices)
{
	if (!on_bench())
		GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
	const std::string mic = bench("NORVO_BENCH_PULSE_SOURCE");
	const std::string mic2 = bench("NORVO_BENCH_PULSE_SOURCE2");
	if (mic.empty() || mic2.empty())
		GTEST_SKIP() << "needs the bench's PulseAudio";
	const std::string ca = bench("NORVO_BENCH_CA");
	const std::vector<norvo::SipAccount> lines{bench_account("100"), bench_account("102")};
	std::vector<norvo::SipEvent> seen;

	auto rx = norvo::start_engine(ca, lines, bench("NORVO_BENCH_PULSE_SINK"), mic);
	ASSERT_TRUE(wait_registered(rx, {0, 1}, seen));

	// Stop, then start again at once, as a link replacing the lines or a
	// quick "disconnect all" then "activate" does.
	norvo::stop_engine();
	auto rx2 = norvo::start_engine(ca, lines, bench("NORVO_BENCH_PULSE_SINK2"), mic2);
	seen.clear();
	ASSERT_TRUE(wait_registered(rx2, {0, 1}, seen, 30s));
	EXPECT_TRUE(registered_at_proxy("100"));
	EXPECT_TRUE(registered_at_proxy("102"));

	// A call from line 1 to line 0 opens the capture device of the new start.
	norvo::select_line(1);
	norvo::dial("100");
	auto in = wait_for<norvo::SipEvent::CallIncoming>(rx2);
	ASSERT_TRUE(in);
	EXPECT_EQ(in->line, 0u);
	norvo::answer(in->call);
	ASSERT_TRUE(wait_for<norvo::SipEvent::CallEstablished>(rx2));
	const std::string wanted = source_index(mic2);
	ASSERT_FALSE(wanted.empty());
	EXPECT_TRUE(wait_until([&] { return source_in_use(wanted); }, 10s))
		<< "the second start's capture device is not in use";
	EXPECT_FALSE(source_in_use(source_index(mic)));

	norvo::stop_engine();
	EXPECT_TRUE(wait_until([&] { return !registered_at_proxy("100") && !registered_at_proxy("102"); },
			       10s));
	// The engine thread ends on its own; it must be gone before the process exits.
	EXPECT_TRUE(wait_until([&] { return norvo_sip_select_line(0) == -1; }, 10s));
}

}  // namespace
