#include "account.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "call.h"
#include "flow_policy.h"
#include "ha1_hook.h"
#include "presence.h"
#include "reg_policy.h"
#include "request_guard.h"
#include "tls_policy.h"
#include "vorovedu.h"

namespace vorovedu {

namespace {

constexpr uint32_t REGISTER_EXPIRES = 300;
// A replaced registration's un-REGISTER is waited for this long at most
// before the next REGISTER goes out.
constexpr uint64_t ORDER_GUARD_MS = 5000;
// A flow being closed for a new one: checked this often, this many times.
constexpr uint64_t CLOSE_POLL_MS = 10;
constexpr unsigned CLOSE_POLLS = 100;
// How long a pong may take (as the stack's own supervision allows).
constexpr uint64_t PONG_WAIT_MS = 10000;
constexpr int OUTBOUND_REG_ID = 1;
const char REGISTERING_TEXT[] = "Connexion au serveur…";
const char REGISTERED_TEXT[] = "Connecté (TLS + SRTP)";
const char REGISTER_FAILED_TEXT[] = "Échec d'enregistrement";

// What authentication handlers need. A libre memory object, so that a
// transaction still running after its line was released (an un-REGISTER or a
// BYE being challenged) keeps it alive.
struct Credentials {
	std::string user;
	std::string ha1;
	std::string domain;      // the line's domain, the realm until one is learned
	std::string realm;       // learned from the registrar's own challenge
};

void credentials_destructor(void *arg)
{
	static_cast<Credentials *>(arg)->~Credentials();
}

Credentials *credentials_alloc(const LineSettings &s)
{
	void *mem = mem_zalloc(sizeof(Credentials), credentials_destructor);
	if (!mem)
		return nullptr;
	auto *c = new (mem) Credentials;
	c->user = s.user;
	c->ha1 = s.ha1;
	c->domain = s.domain;
	return c;
}

int give_credentials(const Credentials &c, char **user, char **pass)
{
	int err = str_dup(user, c.user.c_str());
	err |= re_sdprintf(pass, "%s%s", HA1_MARKER, c.ha1.c_str());
	return err;
}

// Authentication state of one registration (one sipreg): a replaced
// registration still finishing its un-REGISTER keeps its own count.
// It lives as long as its registration (the stack holds it), so its end
// tells the line that a replaced registration has finished its un-REGISTER.
struct RegAuth {
	Credentials *cred = nullptr;
	unsigned tries = 0;  // answers given since the last final response
	void *owner = nullptr;  // the line, as listener_arg() names it
};

void registration_ended(void *owner);

void reg_auth_destructor(void *arg)
{
	auto *ra = static_cast<RegAuth *>(arg);
	mem_deref(ra->cred);
	registration_ended(ra->owner);
}

// The registrar is reached over the verified TLS connection, so the realm of
// its challenge is the one our HA1 was made for. A second challenge in one
// cycle means the HA1 is refused: answering again would only repeat it.
int registrar_auth(char **user, char **pass, const char *realm, void *arg)
{
	auto *ra = static_cast<RegAuth *>(arg);
	if (ra->tries++ > 0)
		return EAUTH;
	ra->cred->realm = realm ? realm : "";
	return give_credentials(*ra->cred, user, pass);
}

// Debug aid: NORVO_SIP_TRACE=1 prints every SIP message of the engine on
// standard error, with SRTP keys blanked out.
void trace_handler(bool tx, enum sip_transp, const struct sa *src,
		   const struct sa *dst, const uint8_t *pkt, size_t len, void *)
{
	std::string text(reinterpret_cast<const char *>(pkt), len);
	for (size_t at = text.find("inline:"); at != std::string::npos;
	     at = text.find("inline:", at + 7)) {
		size_t end = text.find_first_of(" |\r\n", at + 7);
		if (end == std::string::npos)
			end = text.size();
		text.replace(at + 7, end - at - 7, "…");
	}
	re_fprintf(stderr, "---- %s %J -> %J\n%s\n", tx ? "send" : "recv", src,
		   dst, text.c_str());
}

// The local address a datagram toward `dst` would leave from now (0), or why
// there is none (no route: ENETUNREACH).
int local_address_toward(const struct sa &dst, struct sa *out)
{
	const int fd = socket(sa_af(&dst), SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return errno;
	sa_init(out, sa_af(&dst));
	socklen_t len = out->len;
	int err = 0;
	if (connect(fd, &dst.u.sa, dst.len) != 0 ||
	    getsockname(fd, &out->u.sa, &len) != 0)
		err = errno ? errno : EINVAL;
	close(fd);
	if (!err)
		sa_set_port(out, 0);
	return err;
}

void *listener_arg(const Account &acc);
Account *listener_account(void *arg);
void register_failed(Account *acc, const char *text, uint32_t retry_after);
void send_register(Account *acc, const struct sa &dst);
void begin_attempt(Account *acc);

// Releases the line's registration: the stack sends its un-REGISTER and the
// line counts it until it has ended, so that the next REGISTER (same
// Contact, instance and reg-id) cannot arrive before it and lose its binding.
void release_registration(Account *acc)
{
	acc->ka = static_cast<struct sip_keepalive *>(mem_deref(acc->ka));
	tmr_cancel(&acc->ping_tmr);
	tmr_cancel(&acc->pong_tmr);
	if (acc->reg_auth)
		++acc->leaving_regs;
	acc->reg = static_cast<struct sipreg *>(mem_deref(acc->reg));
	acc->reg_auth = mem_deref(acc->reg_auth);
}

void on_order_ready(void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	// Either the last replaced registration ended, or the guard ran out
	// (its un-REGISTER gets no answer): the count starts over.
	acc->attempt_waits = false;
	acc->leaving_regs = 0;
	begin_attempt(acc);
}

bool fail_over(Account *acc, int err, const struct sip_msg *msg);

void on_retry(void *arg)
{
	account_register(static_cast<Account *>(arg));
}

// Runs outside libre's handlers: releasing a registration or its flow from
// inside their own callbacks is not allowed.
void on_deferred(void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	if (acc->flow_lost) {
		acc->flow_lost = false;
		acc->drop_reg = false;
		report_log(acc->slot, "Connexion au serveur perdue, reconnexion");
		account_reconnect(acc);
		return;
	}
	if (acc->drop_reg) {
		acc->drop_reg = false;
		release_registration(acc);
	}
}

// The keep-alive found the flow dead (no pong in time, or the connection
// closed): a new connection and a new registration follow at once.
void on_flow_failed(int err, void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	(void)err;
	acc->flow_lost = true;
	acc->registered = false;
	tmr_start(&acc->defer_tmr, 0, on_deferred, acc);
}

// Milliseconds since the flow last received data (its TLS records
// included); very large when it cannot be told.
uint64_t flow_quiet_ms(const Account *acc)
{
	struct tcp_info info {};
	socklen_t len = sizeof(info);
	const int fd = acc->flow ? tcp_conn_fd(acc->flow) : -1;
	if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
		return UINT64_MAX;
	return info.tcpi_last_data_recv;
}

// Without outbound a missing pong proves nothing (many registrars never
// answer CRLF pings), so the flow is never ended for one. A registrar that
// has answered before and now stays silent is another matter: it is gone.
void on_pong_due(void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	const bool answered = flow_quiet_ms(acc) < tmr_jiffies() - acc->ping_at;
	if (answered)
		acc->pongs_seen = true;
	else if (acc->pongs_seen && !acc->outbound)
		on_flow_failed(ETIMEDOUT, acc);
}

// Our CRLF keep-alive on the registered flow, at the phone's own period
// (never longer than the registrar's Flow-Timer). A connection that can no
// longer be written has failed.
void on_ping_due(void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	static const uint8_t crlfcrlf[] = {'\r', '\n', '\r', '\n'};
	struct mbuf mb {};
	mb.buf = const_cast<uint8_t *>(crlfcrlf);
	mb.size = mb.end = sizeof(crlfcrlf);
	acc->ping_at = tmr_jiffies();
	if (!acc->flow || tcp_conn_fd(acc->flow) < 0 || tcp_send(acc->flow, &mb) != 0) {
		on_flow_failed(ECONNRESET, acc);
		return;
	}
	tmr_start(&acc->pong_tmr, PONG_WAIT_MS, on_pong_due, acc);
	const uint64_t period = uint64_t(acc->ping_interval_s) * 1000;
	tmr_start(&acc->ping_tmr, period * 8 / 10 + rand_u32() % (period / 5 + 1),
		  on_ping_due, acc);
}

// Keep-alives on the flow the 2xx came over. Pongs are supervised (and a
// missing one ends the flow) only when the registrar requires outbound
// (RFC 5626 section 4.4.1); otherwise a registrar that never pongs must not
// make the line reconnect. When it does require outbound, the stack's
// registration has already started its own keep-alive at the Flow-Timer;
// ours joins it for the failure signal and our pings keep the phone's period.
void keep_flow_alive(Account *acc, const struct sip_msg *msg)
{
	const FlowTerms terms = flow_terms(msg);
	acc->ka = static_cast<struct sip_keepalive *>(mem_deref(acc->ka));
	struct tcp_conn *tc = sip_msg_tcpconn(msg);
	if (tc != acc->flow) {
		mem_deref(acc->flow);
		acc->flow = static_cast<struct tcp_conn *>(mem_ref(tc));
		acc->pongs_seen = false;
	}
	acc->outbound = terms.outbound;
	acc->ping_interval_s = terms.interval_s;
	tmr_cancel(&acc->ping_tmr);
	if (acc->flow)
		tmr_start(&acc->ping_tmr, uint64_t(terms.interval_s) * 800, on_ping_due, acc);
	if (terms.outbound &&
	    sip_keepalive_start(&acc->ka, acc->sip, msg, terms.interval_s,
				on_flow_failed, acc) != 0)
		report_log(acc->slot, "Maintien de connexion indisponible");
	if (!acc->flow)
		report_log(acc->slot, "Maintien de connexion indisponible");
}

void on_refresh_due(void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	report_log(acc->slot, "Renouvellement de l'enregistrement avant son expiration");
	account_register(acc);
}

// SIP messages on the registered flow go out as soon as they are written:
// under Nagle's rule a request written while a previous small write is
// unacknowledged waits for the proxy's delayed acknowledgement (40 ms on
// Linux), which doubled the time from dial to the first answer.
void flow_send_at_once(const struct sip_msg *msg)
{
	struct tcp_conn *tc = sip_msg_tcpconn(msg);
	const int one = 1;
	if (tc)
		(void)setsockopt(tcp_conn_fd(tc), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void on_register_response(int err, const struct sip_msg *msg, void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	if (acc->reg_auth)
		static_cast<RegAuth *>(acc->reg_auth)->tries = 0;
	if (msg)  // the only peer whose requests the line takes
		acc->proxy_addr = msg->src;

	if (!err && msg && msg->scode >= 200 && msg->scode < 300) {
		acc->failures = 0;
		acc->registered = true;
		tmr_cancel(&acc->retry_tmr);
		flow_send_at_once(msg);
		keep_flow_alive(acc, msg);
		// The stack refreshes before the expiry it matched in our own
		// Contact; when the registrar rewrote that Contact the stack keeps
		// the expiry it asked for, so the line refreshes by itself in time.
		const uint32_t granted = granted_expiry(msg, acc->settings.user,
							acc->instance, REGISTER_EXPIRES);
		if (granted > 0)
			tmr_start(&acc->refresh_tmr, uint64_t(granted) * 950, on_refresh_due, acc);
		report(EV_REGISTERED, acc->slot, "", REGISTERED_TEXT, "");
		line_registered();
		presence_on_registered(acc);
		return;
	}
	// Another address the proxy publishes is tried before the line counts
	// a failure.
	if (fail_over(acc, err, msg))
		return;
	char text[256] = "";
	const std::string tls_error = tls_policy_error(acc->tls);
	if (err && !tls_error.empty())
		re_snprintf(text, sizeof(text), "Certificat du serveur refusé : %s",
			    tls_error.c_str());
	else if (err)
		re_snprintf(text, sizeof(text), "%m", err);
	else if (msg)
		re_snprintf(text, sizeof(text), "%u %r", msg->scode, &msg->reason);
	// The stack would try again on its own, after up to 30 minutes: this
	// registration is released and the line's own schedule takes over. A
	// failure below SIP (no answer in time, connection refused or reset)
	// may leave a dead connection behind: the next attempt opens a new one.
	acc->drop_reg = true;
	if (err)
		acc->new_flow = true;
	tmr_start(&acc->defer_tmr, 0, on_deferred, acc);
	register_failed(acc, text[0] ? text : REGISTER_FAILED_TEXT,
			err ? 0 : retry_after_s(msg));
}

void register_failed(Account *acc, const char *text, uint32_t retry_after)
{
	acc->registered = false;
	++acc->failures;
	tmr_cancel(&acc->refresh_tmr);
	const uint64_t wait = retry_after ? uint64_t(retry_after) * 1000
					  : retry_delay_ms(acc->failures,
							   rand_u32() / 4294967296.0);
	tmr_start(&acc->retry_tmr, wait, on_retry, acc);
	report(EV_REGISTER_FAILED, acc->slot, "", text, "");
}

void locate_proxy(Account *acc);

// The answer to the proxy lookup the locator asked: its SRV records or A
// addresses (none when the lookup failed), then the locator's next step.
void on_proxy_answer(int err, const struct dnshdr *, struct list *ansl,
		     struct list *, struct list *, void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	std::vector<SrvRecord> srv;
	std::vector<std::string> addresses;
	for (struct le *le = err ? nullptr : list_head(ansl); le; le = le->next) {
		const auto *rr = static_cast<const struct dnsrr *>(le->data);
		if (rr->type == DNS_TYPE_SRV && rr->rdata.srv.target) {
			srv.push_back({rr->rdata.srv.pri, rr->rdata.srv.weight,
				       rr->rdata.srv.port, rr->rdata.srv.target});
		} else if (rr->type == DNS_TYPE_A) {
			struct sa a;
			char text[64];
			sa_set_in(&a, rr->rdata.a.addr, 0);
			re_snprintf(text, sizeof(text), "%j", &a);
			addresses.emplace_back(text);
		}
	}
	locator_answer(acc->locator, srv, addresses);
	locate_proxy(acc);
}

// Follows the locator until a lookup is under way or a REGISTER goes out
// toward its next address; with none left the line fails as unreachable.
void locate_proxy(Account *acc)
{
	const EngineEnv &env = engine_env();
	for (;;) {
		const LocateStep step = locator_next(acc->locator);
		const std::string *name = nullptr;
		uint16_t type = DNS_TYPE_A;
		if (const auto *s = std::get_if<LookupSrv>(&step)) {
			name = &s->name;
			type = DNS_TYPE_SRV;
		} else if (const auto *a = std::get_if<LookupA>(&step)) {
			name = &a->name;
		} else if (const auto *c = std::get_if<ConnectTo>(&step)) {
			struct sa dst;
			if (sa_set_str(&dst, c->addr.host.c_str(), c->addr.port) != 0)
				continue;
			// The route names the address chosen, so that libre sends
			// there rather than resolving the name again on its own;
			// the certificate is still checked against the name.
			char hop[80];
			re_snprintf(hop, sizeof(hop), "sip:%J", &dst);
			const size_t params = acc->route.uri.find(";transport=tls");
			acc->hop_uri = hop + acc->route.uri.substr(params);
			send_register(acc, dst);
			return;
		} else {
			char text[300];
			re_snprintf(text, sizeof(text), "Serveur introuvable : %s",
				    acc->route.host.c_str());
			register_failed(acc, text, 0);
			return;
		}
		const int err = env.dnsc ? dnsc_query(&acc->dnsq, env.dnsc, name->c_str(), type,
						      DNS_CLASS_IN, true, on_proxy_answer, acc)
					 : ENOSYS;
		if (!err)
			return;
		locator_answer(acc->locator, {}, {});
	}
}

// The address just tried did not take the REGISTER (no connection, or 503):
// the registration is released outside libre's handler and the next address
// the proxy publishes is tried at once.
void on_next_target(void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	acc->reg = static_cast<struct sipreg *>(mem_deref(acc->reg));
	acc->reg_auth = mem_deref(acc->reg_auth);
	locate_proxy(acc);
}

bool fail_over(Account *acc, int err, const struct sip_msg *msg)
{
	if (!(err || (msg && msg->scode == 503)) || !locator_has_more(acc->locator))
		return false;
	report_log(acc->slot, "Serveur suivant essayé après un échec");
	tmr_start(&acc->locate_tmr, 0, on_next_target, acc);
	return true;
}

// A new flow is wanted (resume, a failed flow) while the address stays.
// The old connection is closed along the stack's own path, never flushed
// from its table: a call's dialog (or its BYE still running) may hold it.
// While the line has calls it is kept: the REGISTER then tells whether it
// still works, and a dead one closes by itself. True when the REGISTER
// waits for the close.
void on_flow_closing(void *arg);

bool close_old_flow(Account *acc, const struct sa &dst)
{
	if (!acc->calls.empty() || !acc->flow || tcp_conn_fd(acc->flow) < 0) {
		acc->new_flow = false;
		return false;
	}
	(void)shutdown(tcp_conn_fd(acc->flow), SHUT_RDWR);
	acc->flow_dst = dst;
	acc->close_polls = 0;
	tmr_start(&acc->order_tmr, CLOSE_POLL_MS, on_flow_closing, acc);
	return true;
}

void on_flow_closing(void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	if (acc->flow && tcp_conn_fd(acc->flow) >= 0 && ++acc->close_polls < CLOSE_POLLS) {
		tmr_start(&acc->order_tmr, CLOSE_POLL_MS, on_flow_closing, acc);
		return;
	}
	acc->flow = static_cast<struct tcp_conn *>(mem_deref(acc->flow));
	acc->new_flow = false;
	send_register(acc, acc->flow_dst);
}

// The REGISTER itself, from the address the system uses toward `dst` now.
// A changed address (or a wanted new flow) replaces the TLS transport, so
// Via, Contact and the SDP of new calls name the new address.
void send_register(Account *acc, const struct sa &dst)
{
	struct sa local;
	int err = local_address_toward(dst, &local);
	if (err) {
		register_failed(acc, err == ENETUNREACH || err == EHOSTUNREACH
					     ? "Réseau inaccessible"
					     : "Aucune adresse locale vers le serveur", 0);
		return;
	}
	const bool moved = sa_isset(&acc->laddr, SA_ADDR) && !sa_cmp(&local, &acc->laddr, SA_ADDR);
	// Subscriptions ride the flow: they start again on the new one.
	if (acc->new_flow || moved)
		presence_on_flow_changed(acc);
	if (acc->new_flow && !moved && close_old_flow(acc, dst))
		return;  // back here once the stack has closed it
	if (!sa_isset(&acc->laddr, SA_ADDR) || moved) {
		if (moved) {
			char addr[64];
			re_snprintf(addr, sizeof(addr), "%j", &local);
			report_log(acc->slot, "Adresse locale changée : %s", addr);
			// A call's media and dialog name the old address.
			call_hangup_all(acc, "Appel interrompu : l'adresse réseau du poste a changé");
		}
		// Only the transports go: their connections (on the old address,
		// dead) close by themselves, and the table's references with them.
		acc->flow = static_cast<struct tcp_conn *>(mem_deref(acc->flow));
		sip_transp_flush(acc->sip);
		acc->laddr = local;
		err = sip_transp_add(acc->sip, SIP_TRANSP_TLS, &acc->laddr, acc->tls);
		if (err) {
			register_failed(acc, "Enregistrement SIP impossible", 0);
			return;
		}
	}
	acc->new_flow = false;

	auto *ra = static_cast<RegAuth *>(mem_zalloc(sizeof(RegAuth), reg_auth_destructor));
	if (!ra) {
		register_failed(acc, "Enregistrement SIP impossible", 0);
		return;
	}
	ra->cred = static_cast<Credentials *>(mem_ref(acc->cred));
	ra->owner = listener_arg(*acc);
	acc->reg_auth = ra;

	const std::string reg_uri = "sip:" + acc->settings.domain;
	const std::string params = "+sip.instance=\"<" + acc->instance + ">\"";
	const char *routev[] = {acc->hop_uri.c_str()};
	err = sipreg_register(&acc->reg, acc->sip, reg_uri.c_str(),
			      acc->aor.c_str(), acc->from_name.c_str(),
			      acc->aor.c_str(), REGISTER_EXPIRES,
			      acc->settings.user.c_str(), routev, 1, OUTBOUND_REG_ID,
			      registrar_auth, ra, true,
			      on_register_response, acc, params.c_str(), "%s",
			      ALLOW_HEADER);
	if (err)
		register_failed(acc, "Enregistrement SIP impossible", 0);
}

// The incoming-call listener is given the slot and serial of its line, not
// the line itself: a released line's listener lives on while a call of it
// is still closing, and a request reaching it then must find no line.
unsigned g_next_serial = 0;

void *listener_arg(const Account &acc)
{
	return reinterpret_cast<void *>(
		static_cast<uintptr_t>(acc.serial) * MAX_LINES + static_cast<uintptr_t>(acc.slot));
}

Account *listener_account(void *arg)
{
	const auto value = reinterpret_cast<uintptr_t>(arg);
	Account *acc = line_account(static_cast<int>(value % MAX_LINES));
	return acc && acc->serial == value / MAX_LINES ? acc : nullptr;
}

void registration_ended(void *owner)
{
	Account *acc = listener_account(owner);
	if (!acc || acc->leaving_regs == 0 || --acc->leaving_regs > 0)
		return;
	if (acc->attempt_waits)
		tmr_start(&acc->order_tmr, 0, on_order_ready, acc);
}

void on_incoming_invite(const struct sip_msg *msg, void *arg)
{
	if (Account *acc = listener_account(arg))
		call_incoming(acc, msg);
}

// First listener of the line: requests outside a dialog are taken only from
// the line's proxy connection, with the headers every request needs.
bool on_any_request(const struct sip_msg *msg, void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	return refuse_stray_request(acc->sip, &acc->proxy_addr, msg);
}

// OPTIONS (keep-alive probes, capability queries) get 200 with what the
// phone handles; everything else is left to the stack.
bool on_request(const struct sip_msg *msg, void *arg)
{
	auto *acc = static_cast<Account *>(arg);
	if (pl_strcmp(&msg->met, "OPTIONS") != 0)
		return false;
	if (refuse_stray_request(acc->sip, &acc->proxy_addr, msg))
		return true;
	(void)sip_treplyf(nullptr, nullptr, acc->sip, msg, false, 200, "OK",
			  "%s%sContent-Length: 0\r\n\r\n", ALLOW_HEADER,
			  ACCEPT_HEADER);
	return true;
}

// Settings that reach SIP headers must be usable as they are: refused here
// rather than escaped into something the provider did not provision.
int check_settings(Account &acc, const LineSettings &s)
{
	if (!is_sip_user(s.user) || !is_host_port(s.domain) || !is_ha1_hex(s.ha1))
		return EINVAL;
	auto name = escape_display_name(s.display_name.empty() ? s.user
								 : s.display_name);
	if (!name)
		return EINVAL;
	auto route = s.proxy.empty() ? route_from_domain(s.domain)
				     : parse_proxy(s.proxy);
	if (!route)
		return EINVAL;
	acc.from_name = *name;
	acc.route = *route;
	acc.aor = "sip:" + s.user + "@" + s.domain;
	return 0;
}

int setup_stack(Account &acc)
{
	const EngineEnv &env = engine_env();
	bool ca_loaded = false;
	int err = tls_policy_alloc(&acc.tls, env.ca_file, acc.route.host,
				   acc.route.host_is_ip, &ca_loaded);
	if (err)
		return err;
	if (!ca_loaded)
		report_log(acc.slot, "Autorités de certification illisibles : %s",
			   env.ca_file.c_str());

	err = sip_alloc(&acc.sip, env.dnsc, 32, 32, 32, env.agent.c_str(),
			nullptr, nullptr);
	if (err)
		return err;
	if (const char *t = getenv("NORVO_SIP_TRACE"); t && t[0] == '1')
		sip_set_trace_handler(acc.sip, trace_handler);

	// The TLS transport is added by each registration, from the address
	// the system uses toward the proxy at that moment.
	err = sip_listen(&acc.gate, acc.sip, true, on_any_request, &acc);
	err |= sipsess_listen(&acc.sess_sock, acc.sip, 32, on_incoming_invite,
			      listener_arg(acc));
	err |= sipevent_listen(&acc.evt_sock, acc.sip, 32, 32, nullptr, nullptr);
	err |= sip_listen(&acc.lsnr, acc.sip, true, on_request, &acc);
	return err;
}

}  // namespace

int account_alloc(Account **out, int slot, const LineSettings &s)
{
	auto *acc = new (std::nothrow) Account;
	if (!acc)
		return ENOMEM;
	acc->slot = slot;
	acc->serial = ++g_next_serial;
	acc->settings = s;
	int err = check_settings(*acc, s);
	acc->instance = instance_urn(machine_id(), acc->aor);
	if (!err) {
		acc->cred = credentials_alloc(s);
		err = acc->cred ? setup_stack(*acc) : ENOMEM;
	}
	if (err) {
		account_free(acc, true);
		return err;
	}
	*out = acc;
	return 0;
}

void account_free(Account *acc, bool force)
{
	if (!acc)
		return;
	call_hangup_all(acc);
	presence_on_line_gone(acc);
	account_unregister(acc);
	acc->lsnr = static_cast<struct sip_lsnr *>(mem_deref(acc->lsnr));
	acc->gate = static_cast<struct sip_lsnr *>(mem_deref(acc->gate));
	acc->evt_sock = static_cast<struct sipevent_sock *>(mem_deref(acc->evt_sock));
	acc->sess_sock = static_cast<struct sipsess_sock *>(mem_deref(acc->sess_sock));
	if (acc->sip && force)
		sip_close(acc->sip, true);
	acc->sip = static_cast<struct sip *>(mem_deref(acc->sip));
	acc->tls = static_cast<struct tls *>(mem_deref(acc->tls));
	acc->cred = mem_deref(acc->cred);
	acc->flow = static_cast<struct tcp_conn *>(mem_deref(acc->flow));
	delete acc;
}

std::string account_dialog_contact(const Account &acc)
{
	struct sa local;
	const bool known = acc.flow && tcp_conn_local_get(acc.flow, &local) == 0;
	return dialog_contact(acc.settings.user, known ? &local : nullptr,
			      acc.outbound && acc.registered);
}

int account_register(Account *acc)
{
	report(EV_REGISTERING, acc->slot, "", REGISTERING_TEXT, "");
	// A fresh registration replaces the running one; its release sends the
	// un-REGISTER of the old binding, and the new REGISTER waits until that
	// has ended.
	account_unregister(acc);
	if (acc->leaving_regs > 0) {
		acc->attempt_waits = true;
		tmr_start(&acc->order_tmr, ORDER_GUARD_MS, on_order_ready, acc);
		return 0;
	}
	begin_attempt(acc);
	return 0;
}

namespace {

void begin_attempt(Account *acc)
{
	locator_start(acc->locator, acc->route.host, acc->route.host_is_ip, acc->route.port,
		      std::hash<std::string>{}(acc->instance));
	locate_proxy(acc);
}

}  // namespace

int account_reconnect(Account *acc)
{
	acc->new_flow = true;
	return account_register(acc);
}

void account_unregister(Account *acc)
{
	tmr_cancel(&acc->retry_tmr);
	tmr_cancel(&acc->refresh_tmr);
	tmr_cancel(&acc->defer_tmr);
	tmr_cancel(&acc->order_tmr);
	acc->attempt_waits = false;
	tmr_cancel(&acc->locate_tmr);
	acc->drop_reg = acc->flow_lost = false;
	acc->registered = false;
	acc->dnsq = static_cast<struct dns_query *>(mem_deref(acc->dnsq));
	release_registration(acc);
}

void account_network_changed(Account *acc)
{
	FlowState state;
	state.registered = acc->registered;
	struct sa dst = acc->proxy_addr;
	if (state.registered && sa_isset(&dst, SA_ADDR)) {
		struct sa local;
		state.route_err = local_address_toward(dst, &local);
		state.same_source = !state.route_err && sa_cmp(&local, &acc->laddr, SA_ADDR);
		state.interface_up = address_on_interface_up(acc->laddr);
	}
	if (network_change_matters(state))
		account_register(acc);
}

int account_session_auth(char **user, char **pass, const char *realm,
			 void *cred)
{
	auto *c = static_cast<Credentials *>(cred);
	if (!realm || !realm_accepted(c->realm, c->domain, realm))
		return EAUTH;
	return give_credentials(*c, user, pass);
}

bool realm_accepted(std::string_view learned, std::string_view domain,
		    std::string_view realm)
{
	if (!learned.empty())
		return realm == learned;
	// The domain's host: "[v6]:port" or "host:port" without the port.
	std::string_view host = domain;
	if (host.substr(0, 1) == "[")
		host = host.substr(1, host.find(']') - 1);
	else
		host = host.substr(0, host.find(':'));
	return !host.empty() && realm.size() == host.size() &&
	       strncasecmp(realm.data(), host.data(), host.size()) == 0;
}

}  // namespace vorovedu
