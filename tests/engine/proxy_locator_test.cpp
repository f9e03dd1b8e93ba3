// Where a line's requests go first: the lookups asked and the addresses tried,
// in order, for the ways a provider publishes its TLS edge.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "proxy_locator.h"

using namespace vorovedu;

namespace {

// A published DNS zone: SRV records and A records by name.
struct Zone {
	// Keyed by the full query name, such as _sips._tcp.voip.example; a record reads priority,
	// weight, port, target.
	std::map<std::string, std::vector<SrvRecord>> srv;
	std::map<std::string, std::vector<std::string>> a;
};

// Runs the locator to its end, every address failing: the trail of lookups
// ("SRV name", "A name") and attempts ("addr:port").
std::vector<std::string> walk(const std::string &host, bool ip, uint16_t port,
			      const Zone &zone)
{
	ProxyLocator loc;
	// The seed is fixed at 7. No zone walked here has two SRV records of equal priority, so the
	// expected trails don't depend on a weighted draw.
	locator_start(loc, host, ip, port, 7);
	std::vector<std::string> trail;
	// The longest trail expected below has six steps, so 50 is reached only by a locator that
	// keeps looping; the walk then fails instead of hanging.
	for (int guard = 0; guard < 50; ++guard) {
		const LocateStep step = locator_next(loc);
		if (auto *s = std::get_if<LookupSrv>(&step)) {
			trail.push_back("SRV " + s->name);
			auto it = zone.srv.find(s->name);
			// Each lookup is answered before the next step is asked for. A name missing from the
			// zone gives an empty list, which is how a case says that nothing is published there.
			locator_answer(loc, it == zone.srv.end() ? std::vector<SrvRecord>{} : it->second, {});
		} else if (auto *a = std::get_if<LookupA>(&step)) {
			trail.push_back("A " + a->name);
			auto it = zone.a.find(a->name);
			locator_answer(loc, {}, it == zone.a.end() ? std::vector<std::string>{} : it->second);
		} else if (auto *c = std::get_if<ConnectTo>(&step)) {
			// Nothing is reported back after an attempt: asking for the next step is what tells
			// the locator that this address failed. The port is simply appended, so IPv6 shows as
			// ::1:5061 without brackets.
			trail.push_back(c->addr.host + ":" + std::to_string(c->addr.port));
		} else {
			return trail;
		}
	}
	ADD_FAILURE() << "the locator never ends for " << host;
	return trail;
}

TEST(ProxyLocator, FollowsThePortTheSrvRecordsOrTheHostAsPublished)
{
	// The records are listed in the wrong order, priority 20 before 10, so a trail starting with
	// a.voip.example shows they were sorted. The ports differ to show that each attempt takes the
	// port of its own record.
	const Zone two_edges{
		{{"_sips._tcp.voip.example", {{20, 0, 5061, "b.voip.example"},
					      {10, 0, 5062, "a.voip.example"}}}},
		{{"a.voip.example", {"192.0.2.1", "192.0.2.2"}}, {"b.voip.example", {"192.0.2.3"}}}};
	const struct {
		const char *what;
		const char *host;
		bool ip;
		// 0 stands for no port given: an address then gets 5061, and a name goes through the SRV
		// lookups.
		uint16_t port;
		Zone zone;
		std::vector<std::string> trail;
	} cases[] = {
		{"address without port", "127.0.0.1", true, 0, {}, {"127.0.0.1:5061"}},
		{"address with port", "127.0.0.1", true, 5065, {}, {"127.0.0.1:5065"}},
		{"IPv6 address", "::1", true, 0, {}, {"::1:5061"}},
		{"name with port: A only, every address on that port", "voip.example", false, 443,
		 {two_edges.srv, {{"voip.example", {"192.0.2.9", "192.0.2.8"}}}},
		 {"A voip.example", "192.0.2.9:443", "192.0.2.8:443"}},
		{"SRV targets by priority, each address in turn", "voip.example", false, 0, two_edges,
		 {"SRV _sips._tcp.voip.example", "A a.voip.example", "192.0.2.1:5062",
		  "192.0.2.2:5062", "A b.voip.example", "192.0.2.3:5061"}},
		{"the older _sip._tls name when _sips._tcp has none", "voip.example", false, 0,
		 {{{"_sip._tls.voip.example", {{1, 1, 5070, "edge.voip.example"}}}},
		  {{"edge.voip.example", {"192.0.2.7"}}, {"voip.example", {"192.0.2.99"}}}},
		 {"SRV _sips._tcp.voip.example", "SRV _sip._tls.voip.example", "A edge.voip.example",
		  "192.0.2.7:5070"}},
		{"no SRV record: the host on 5061", "voip.example", false, 0,
		 {{}, {{"voip.example", {"192.0.2.99"}}}},
		 {"SRV _sips._tcp.voip.example", "SRV _sip._tls.voip.example", "A voip.example",
		  "192.0.2.99:5061"}},
		{"a target without address is passed over", "voip.example", false, 0,
		 {two_edges.srv, {{"b.voip.example", {"192.0.2.3"}}}},
		 {"SRV _sips._tcp.voip.example", "A a.voip.example", "A b.voip.example", "192.0.2.3:5061"}},
		{"a numeric SRV target needs no lookup", "voip.example", false, 0,
		 {{{"_sips._tcp.voip.example", {{1, 0, 5061, "192.0.2.5"}}}}, {}},
		 {"SRV _sips._tcp.voip.example", "192.0.2.5:5061"}},
		{"\".\" says no service: no fallback to the host", "voip.example", false, 0,
		 {{{"_sips._tcp.voip.example", {{0, 0, 0, "."}}}}, {{"voip.example", {"192.0.2.99"}}}},
		 {"SRV _sips._tcp.voip.example"}},
		{"nothing published", "voip.example", false, 0, {},
		 {"SRV _sips._tcp.voip.example", "SRV _sip._tls.voip.example", "A voip.example"}},
	};
	// Whole trails are compared, so a superfluous lookup fails a case just as a wrong address
	// does.
	for (const auto &c : cases)
		EXPECT_EQ(walk(c.host, c.ip, c.port, c.zone), c.trail) << c.what;
}

TEST(ProxyLocator, HasMoreOnlyWhileSomethingIsLeftToTry)
{
	ProxyLocator loc;
	locator_start(loc, "voip.example", false, 0, 1);
	ASSERT_TRUE(std::holds_alternative<LookupSrv>(locator_next(loc)));
	locator_answer(loc, {{10, 0, 5061, "a.example"}, {20, 0, 5061, "b.example"}}, {});
	ASSERT_TRUE(std::holds_alternative<LookupA>(locator_next(loc)));
	// A single address for a.example, so that what is left after this attempt can only come from
	// the second target.
	locator_answer(loc, {}, {"192.0.2.1"});
	ASSERT_TRUE(std::holds_alternative<ConnectTo>(locator_next(loc)));
	EXPECT_TRUE(locator_has_more(loc));  // b.example is still to look up
	ASSERT_TRUE(std::holds_alternative<LookupA>(locator_next(loc)));
	locator_answer(loc, {}, {"192.0.2.2"});
	ASSERT_TRUE(std::holds_alternative<ConnectTo>(locator_next(loc)));
	// Asked while the last address of the last target is being tried: the attempt under way does
	// not count as something left.
	EXPECT_FALSE(locator_has_more(loc));
}

// Over many lines (seeds), targets of one priority come first about as often
// as their weight says; a lower priority value always comes first, and a seed
// always draws the same order.
TEST(ProxyLocator, SpreadsEqualPrioritiesByWeight)
{
	const std::vector<SrvRecord> records = {
		{10, 0, 5061, "never-first.example"},  // weight 0: first only by a zero draw
		{10, 10, 5061, "light.example"},
		{10, 90, 5061, "heavy.example"},
		{5, 1, 5061, "primary.example"},
	};
	// Counts who comes second, since primary.example with priority 5 takes the first place and the
	// weights only decide among the three targets of priority 10.
	std::map<std::string, int> second;
	const int lines = 2000;
	for (uint64_t seed = 0; seed < lines; ++seed) {
		const auto order = order_srv_targets(records, seed);
		// Must stop the test on failure, as order[1] is read below.
		ASSERT_EQ(order.size(), 4u);
		EXPECT_EQ(order[0].host, "primary.example");
		++second[order[1].host];
		EXPECT_EQ(order, order_srv_targets(records, seed));
	}
	// The shares fit a draw from 0 to 100 inclusive over a total weight of 100: 90/101 is about
	// 0.89, 10/101 about 0.10, and the zero draw about 0.01. The seeds are the same in every run,
	// so the tolerance does not make the result vary.
	EXPECT_NEAR(second["heavy.example"] / double(lines), 0.89, 0.04);
	EXPECT_NEAR(second["light.example"] / double(lines), 0.10, 0.04);
	EXPECT_LT(second["never-first.example"] / double(lines), 0.03);
}

}  // namespace
