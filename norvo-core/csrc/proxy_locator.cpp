#include "proxy_locator.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vorovedu {

namespace {

// splitmix64: a small generator whose whole state is the seed, so that an
// order drawn from a seed is the same every time.
uint64_t next_random(uint64_t &state)
{
	uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

bool is_numeric_ipv4(const std::string &host)
{
	struct in_addr a;
	return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// RFC 2782's selection within one priority: records of weight 0 first, then
// a draw in [0, sum of weights] picks the first record whose running sum
// reaches it; the record chosen leaves the group and the draw is repeated.
void append_by_weight(std::vector<SrvRecord> group, uint64_t &state,
		      std::vector<ProxyTarget> &out)
{
	std::stable_partition(group.begin(), group.end(),
			      [](const SrvRecord &r) { return r.weight == 0; });
	while (!group.empty()) {
		uint64_t total = 0;
		for (const SrvRecord &r : group)
			total += r.weight;
		const uint64_t draw = next_random(state) % (total + 1);
		uint64_t running = 0;
		auto pick = group.begin();
		for (; pick != group.end(); ++pick) {
			running += pick->weight;
			if (running >= draw)
				break;
		}
		out.push_back({pick->target, pick->port});
		group.erase(pick);
	}
}

}  // namespace

std::vector<ProxyTarget> order_srv_targets(std::vector<SrvRecord> records,
					   uint64_t seed)
{
	records.erase(std::remove_if(records.begin(), records.end(),
				     [](const SrvRecord &r) {
					     return r.target.empty() || r.target == ".";
				     }),
		      records.end());
	std::stable_sort(records.begin(), records.end(),
			 [](const SrvRecord &a, const SrvRecord &b) {
				 return a.priority < b.priority;
			 });
	std::vector<ProxyTarget> out;
	uint64_t state = seed;
	for (auto first = records.begin(); first != records.end();) {
		auto last = std::find_if(first, records.end(), [&](const SrvRecord &r) {
			return r.priority != first->priority;
		});
		append_by_weight({first, last}, state, out);
		first = last;
	}
	return out;
}

void locator_start(ProxyLocator &loc, const std::string &host, bool host_is_ip,
		   uint16_t port, uint64_t seed)
{
	loc = ProxyLocator{};
	loc.seed = seed;
	const uint16_t known_port = port ? port : SIPS_DEFAULT_PORT;
	if (host_is_ip)
		loc.addresses.push_back({host, known_port});
	else if (port)
		loc.targets.push_back({host, port});
	else {
		loc.srv_names = {"_sips._tcp." + host, "_sip._tls." + host};
		loc.fallback = {host, SIPS_DEFAULT_PORT};
	}
}

LocateStep locator_next(ProxyLocator &loc)
{
	if (!loc.addresses.empty()) {
		ProxyTarget addr = loc.addresses.front();
		loc.addresses.pop_front();
		return ConnectTo{addr};
	}
	if (!loc.targets.empty()) {
		ProxyTarget t = loc.targets.front();
		loc.targets.pop_front();
		if (is_numeric_ipv4(t.host)) {
				return ConnectTo{t};
		}
		loc.looked_up_port = t.port;
		loc.awaiting_a = true;
		return LookupA{t.host};
	}
	if (!loc.srv_names.empty()) {
		loc.awaiting_srv = true;
		return LookupSrv{loc.srv_names.front()};
	}
	return NoTargetLeft{};
}

void locator_answer(ProxyLocator &loc, const std::vector<SrvRecord> &srv,
		    const std::vector<std::string> &addresses)
{
	if (loc.awaiting_srv) {
		loc.awaiting_srv = false;
		if (!loc.srv_names.empty())
			loc.srv_names.pop_front();
		if (!srv.empty()) {
			// Published records decide, even when they all say "no
			// service": the host's own address is only for a
			// domain without any.
			loc.srv_names.clear();
			for (ProxyTarget &t : order_srv_targets(srv, loc.seed))
				loc.targets.push_back(std::move(t));
		} else if (loc.srv_names.empty()) {
			loc.targets.push_back(loc.fallback);
		}
		return;
	}
	if (loc.awaiting_a) {
		loc.awaiting_a = false;
		for (const std::string &a : addresses)
			loc.addresses.push_back({a, loc.looked_up_port});
	}
}

bool locator_has_more(const ProxyLocator &loc)
{
	return !loc.addresses.empty() || !loc.targets.empty() || !loc.srv_names.empty();
}

}  // namespace vorovedu
