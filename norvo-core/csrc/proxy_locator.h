// Where a line's requests go first: the proxy's address and port, found the
// way a provider publishes them for SIP over TLS (RFC 3263). A port written in
// the proxy URI wins (only the host's A records are asked); otherwise the
// SRV records of _sips._tcp, then of _sip._tls, give the targets in their
// priority and weight order; with no SRV record at all, the host itself on
// 5061. Each address is tried in turn until one answers.
//
// Pure selection: the engine asks the lookups this module names, hands back
// their answers, and tries the addresses it is given. No sockets, no libre.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

namespace vorovedu {

constexpr uint16_t SIPS_DEFAULT_PORT = 5061;

struct SrvRecord {
	uint16_t priority = 0;
	uint16_t weight = 0;
	uint16_t port = 0;
	std::string target;  // a host name; "." says there is no such service
};

// A host (name or numeric address) and the port to reach it on.
struct ProxyTarget {
	std::string host;
	uint16_t port = 0;
	bool operator==(const ProxyTarget &) const = default;
};

// The next thing the engine must do for the proxy.
struct LookupSrv { std::string name; };   // ask SRV records of `name`
struct LookupA { std::string name; };     // ask A records of `name`
struct ConnectTo { ProxyTarget addr; };   // try this numeric address
struct NoTargetLeft {};                   // every choice was tried
using LocateStep = std::variant<LookupSrv, LookupA, ConnectTo, NoTargetLeft>;

struct ProxyLocator {
	std::deque<std::string> srv_names;   // SRV names still to ask
	ProxyTarget fallback;                // used when no SRV record exists
	std::deque<ProxyTarget> targets;     // targets not yet looked up
	std::deque<ProxyTarget> addresses;   // addresses not yet tried
	uint16_t looked_up_port = 0;         // port of the target being looked up
	uint64_t seed = 0;                   // spreads targets of equal priority
	bool awaiting_srv = false;
	bool awaiting_a = false;
};

// Starts over for the proxy `host` (a numeric address when host_is_ip, an
// IPv6 one without brackets) with the URI's `port` (0 when it names none).
// `seed` fixes the order among targets of equal priority, so that one line
// keeps choosing the same target while the records stay the same.
void locator_start(ProxyLocator &loc, const std::string &host, bool host_is_ip,
		   uint16_t port, uint64_t seed);

// What to do now. A lookup step is answered with locator_answer before the
// next call.
LocateStep locator_next(ProxyLocator &loc);

// The answer to the last lookup: its SRV records, or its IPv4 addresses in
// dotted form (both empty when the name has none or the lookup failed).
void locator_answer(ProxyLocator &loc, const std::vector<SrvRecord> &srv,
		    const std::vector<std::string> &addresses);

// Whether another address may still come after the current one (pending
// targets count, though their lookups may yet find nothing).
bool locator_has_more(const ProxyLocator &loc);

// The targets in the order to try them: by priority, then within a priority
// by a weighted random draw (RFC 2782) taken from `seed`. Records naming "."
// are left out.
std::vector<ProxyTarget> order_srv_targets(std::vector<SrvRecord> records,
					   uint64_t seed);

}  // namespace vorovedu
