// Restarting the engine through the bridge the program uses (run through
// with-bench.sh with its PulseAudio, no far end): a stop followed at once by a
// start registers every line of the new start with the new start's devices.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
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
