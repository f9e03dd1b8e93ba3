// One SIP line: its own SIP stack with a TLS transport whose certificate
// checks name the line's server, its registration through the outbound proxy,
// and the listeners that receive its incoming calls. Engine thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "proxy_locator.h"
#include "re_include.h"
#include "sip_util.h"

namespace vorovedu {

struct Call;

struct Account {
	int slot = 0;
	unsigned serial = 0;    // tells this line from earlier lines of the slot
	LineSettings settings;
	std::string aor;        // sip:user@domain
	std::string from_name;  // display part, escaped for a quoted string
	ProxyRoute route;       // where every request goes first
	std::string hop_uri;    // the route as the address chosen for it (sip:IP:port;...)
	struct sa laddr {};      // local address of the TLS transport
	struct sa proxy_addr {}; // the registrar's end of the line's connection
	void *cred = nullptr;   // shared with lingering transactions (mem object)
	struct tls *tls = nullptr;
	struct sip *sip = nullptr;
	struct sipsess_sock *sess_sock = nullptr;
	struct sipevent_sock *evt_sock = nullptr;
	struct sip_lsnr *lsnr = nullptr;
	struct sip_lsnr *gate = nullptr;  // refuses requests not from the proxy
	struct sipreg *reg = nullptr;
	void *reg_auth = nullptr;   // the registration's own authentication state
	std::vector<Call *> calls;  // owned by the call module

	// Keeping the registration alive (account.cpp).
	std::string instance;       // urn:uuid of this line on this machine
	ProxyLocator locator;               // the proxy's published addresses
	struct dns_query *dnsq = nullptr;   // the proxy's address being looked up
	struct tmr locate_tmr {};   // the next address, after one failed
	struct sip_keepalive *ka = nullptr; // pong supervision (outbound flows only)
	struct tcp_conn *flow = nullptr;    // the registered flow's connection (a reference)
	struct tmr ping_tmr {};     // our CRLF keep-alive on that flow
	uint32_t ping_interval_s = 0;
	struct tmr pong_tmr {};     // looks for an answer to our last ping
	uint64_t ping_at = 0;       // when it went (tmr_jiffies)
	bool pongs_seen = false;    // the registrar answers our pings
	bool outbound = false;      // the registrar required outbound
	struct tmr order_tmr {};    // a replaced registration still ending
	unsigned leaving_regs = 0;  // replaced registrations whose un-REGISTER runs
	bool attempt_waits = false; // the next attempt waits for them
	struct sa flow_dst {};      // where the REGISTER goes once the old flow closed
	unsigned close_polls = 0;
	struct tmr retry_tmr {};    // next attempt after a failure
	struct tmr refresh_tmr {};  // refresh before the expiry actually granted
	struct tmr defer_tmr {};    // work that may not run inside a libre handler
	unsigned failures = 0;      // failed attempts in a row
	bool registered = false;
	bool new_flow = false;      // the next attempt opens a new connection
	bool drop_reg = false;      // deferred: release the failed registration
	bool flow_lost = false;     // deferred: the registered flow died
};

// Builds a line from provisioned settings. EINVAL when a setting cannot be
// used in a SIP message (the caller reports "Compte SIP invalide"); other
// codes when the stack cannot be set up.
int account_alloc(Account **out, int slot, const LineSettings &s);

// Ends the line's calls and releases the line; its un-REGISTER still goes out
// and completes in the background. `force` (engine tear-down, the loop no
// longer runs) also ends every transaction of the line's stack at once.
void account_free(Account *acc, bool force);

// Starts a new registration (kind 1) from the address the system would use
// toward the proxy now, re-creating the transport when that address changed;
// the outcome arrives as kind 2 or 3. After a failure the line tries again by
// itself (about 5, 10, 20, 40 s, then every 60 s).
int account_register(Account *acc);

// The same over a new connection (resume from sleep: the old one is dead
// even when the address is unchanged). A connection that a call still uses
// is never released under it: the line then tries the old one first.
int account_reconnect(Account *acc);

// The system's addresses or routes changed: registers again only when the
// line's flow cannot be the same (another source address toward its proxy,
// no route, its interface down) or the line holds no binding.
void account_network_changed(Account *acc);

// The Contact user of a dialog made now: over an outbound flow the flow's
// URI with ";ob", so in-dialog requests come back over it.
std::string account_dialog_contact(const Account &acc);

// The Route of the line's requests: the proxy at the address its
// registration uses, or the proxy URI itself before any was chosen.
inline const std::string &account_route(const Account &acc)
{
	return acc.hop_uri.empty() ? acc.route.uri : acc.hop_uri;
}

// Drops the registration; the stack sends the un-REGISTER.
void account_unregister(Account *acc);

// Authentication handler for the line's calls and transfers; its argument is
// acc->cred, to be given with aref = true. It answers only challenges for the
// realm the line's registrar uses, or, while the registrar has never
// challenged, for the line's own domain.
int account_session_auth(char **user, char **pass, const char *realm,
			 void *cred);

// The rule above: `learned` is the registrar's realm ("" when it never
// challenged), `domain` the line's domain (host, optionally ":port").
bool realm_accepted(std::string_view learned, std::string_view domain,
		    std::string_view realm);

}  // namespace vorovedu
