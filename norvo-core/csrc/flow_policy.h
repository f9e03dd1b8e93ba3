// Rules about a line's flow (its connection to the registrar) that do not
// need the network: how often it carries keep-alives, whether a missing pong
// may end it, and whether a change of the system's network concerns it.
#pragma once

#include <cstdint>
#include <string>

struct sip_msg;
struct sa;

namespace vorovedu {

// CRLF keep-alive period of a registered flow when the registrar names no
// Flow-Timer.
constexpr uint32_t KEEPALIVE_INTERVAL_S = 25;

struct FlowTerms {
	bool outbound = false;     // the registrar answered "Require: outbound"
	uint32_t interval_s = KEEPALIVE_INTERVAL_S;  // our keep-alive period
};

// What the 2xx to REGISTER says about the flow: pongs are supervised only
// under outbound; keep-alives never come less often than the Flow-Timer.
FlowTerms flow_terms(const struct sip_msg *msg);
uint32_t keepalive_interval_s(uint32_t flow_timer_s);

// The Contact user of a new dialog. Over an outbound flow it is the whole
// URI, the flow's own address with ";ob" (RFC 5626 section 5.4), so that the
// far end's in-dialog requests come back over that flow; otherwise the user
// alone, completed by the stack with the address each message leaves from.
std::string dialog_contact(const std::string &user, const struct sa *flow_addr,
			   bool outbound);

// How a line stands when the system's network changed.
struct FlowState {
	bool registered = false;       // the line holds a binding now
	int route_err = 0;             // 0, or why no address leads to the proxy
	bool same_source = false;      // that address is the flow's own address
	bool interface_up = false;     // the flow's address sits on an interface up
};

// Whether the line must register again: only when its flow cannot be the
// same any more (another source address, no route, its interface down) or
// it holds no binding.
bool network_change_matters(const FlowState &s);

// The system's view of the local address `laddr`: true when an interface
// that is up carries it.
bool address_on_interface_up(const struct sa &laddr);

}  // namespace vorovedu
