/*
 * Turns a registrar's reply into keep-alive terms, builds the Contact for new dialogs, and decides
 * from route and interface state whether a network change forces a line to register again.
 */
#include "flow_policy.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

#include "re_include.h"

namespace vorovedu {

uint32_t keepalive_interval_s(uint32_t flow_timer_s)
{
	// Zero stands for no Flow-Timer; otherwise 120 gives 25, 12 stays 12 and 2 becomes 5.
	if (flow_timer_s == 0)
		return KEEPALIVE_INTERVAL_S;
	// The stack spreads each ping over 80-100 % of the period, so the
	// period itself may be the Flow-Timer; below 5 s pings are noise.
	return std::clamp<uint32_t>(flow_timer_s, 5, KEEPALIVE_INTERVAL_S);
}

FlowTerms flow_terms(const struct sip_msg *msg)
{
	FlowTerms t;
	if (!msg)
		return t;
	t.outbound = sip_msg_hdr_has_value(msg, SIP_HDR_REQUIRE, "outbound");
	if (const struct sip_hdr *ft = sip_msg_hdr(msg, SIP_HDR_FLOW_TIMER))
		t.interval_s = keepalive_interval_s(pl_u32(&ft->val));
	return t;
}

std::string dialog_contact(const std::string &user, const struct sa *flow_addr,
			   bool outbound)
{
	if (!outbound || !flow_addr || !sa_isset(flow_addr, SA_ALL))
		return user;
	char uri[300];
	// A URI too long for the buffer makes this negative, so the plain user is returned rather than
	// a truncated address.
	if (re_snprintf(uri, sizeof(uri), "sip:%s@%J;transport=tls;ob", user.c_str(),
			flow_addr) < 0)
		return user;
	return uri;
}

bool network_change_matters(const FlowState &s)
{
	return !s.registered || s.route_err != 0 || !s.same_source || !s.interface_up;
}

bool address_on_interface_up(const struct sa &laddr)
{
	struct ifaddrs *list = nullptr;
	if (getifaddrs(&list) != 0)
		return true;  // cannot tell: the route check alone decides
	bool up = false;
	for (const struct ifaddrs *i = list; i && !up; i = i->ifa_next) {
		// getifaddrs() lists interfaces without an address too, with a null ifa_addr.
		if (!i->ifa_addr || i->ifa_addr->sa_family != sa_af(&laddr))
			continue;
		struct sa a;
		// SA_ADDR leaves the port out of the comparison, as interface addresses carry none.
		if (sa_set_sa(&a, i->ifa_addr) != 0 || !sa_cmp(&a, &laddr, SA_ADDR))
			continue;
		up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
	}
	freeifaddrs(list);
	return up;
}

}  // namespace vorovedu
