// The engine thread's life: start-up step by step, the event
// loop, and the tear-down in reverse order.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <vector>

#include "account.h"
#include "presence.h"
#include "ca_store.h"
#include "call.h"
#include "engine.h"
#include "media.h"
#include "net_watch.h"
#include "resume_watch.h"
#include "re_include.h"
#include "small_file.h"
#include "vorovedu.h"

#define DEBUG_MODULE "vorovedu"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

namespace {

using namespace vorovedu;

// One engine at a time: a start waits (bounded) for a previous engine that
// is still tearing down, since libre's state is process-wide.
std::timed_mutex g_run_lock;
constexpr auto PREVIOUS_STOP_WAIT = std::chrono::seconds(8);
constexpr auto PREVIOUS_STOP_POLL = std::chrono::milliseconds(50);

Account *g_uas[MAX_LINES] = {};
EngineEnv g_env;

void on_component_failed(const char *name, void *)
{
	report_log(0, "Module indisponible : %.40s", name);
}

// The sound server's comings and goings go to the log; whether the calls
// have working audio goes to the call workspace.
void on_audio_news(bool log, const char *text, void *)
{
	if (log)
		report_log(0, "%s", text);
	else
		report(EV_AUDIO_STATUS, 0, "", text, "");
}

NetWatch *g_net_watch = nullptr;
ResumeWatch *g_resume_watch = nullptr;

// Between logind's word that the machine goes to sleep and the wake-up: the
// lines stay un-registered, whatever the network does meanwhile.
bool g_asleep = false;
// The BYEs and un-REGISTERs sent before sleep get this long for their
// answers before the inhibitor is released (logind waits 5 s by default).
constexpr uint64_t SLEEP_READY_MS = 1000;
struct tmr g_sleep_tmr;

// The name servers /etc/resolv.conf lists (port 53), in its order.
std::vector<struct sa> system_dns_servers()
{
	std::vector<struct sa> out;
	const std::string text = read_small_file("/etc/resolv.conf");
	std::string_view rest = text;
	while (!rest.empty()) {
		const size_t end = std::min(rest.find('\n'), rest.size());
		const LineHead head = line_head(rest.substr(0, end));
		rest.remove_prefix(std::min(end + 1, rest.size()));
		if (head.first != "nameserver" || head.second.empty())
			continue;
		const std::string addr(head.second);
		// An IPv6 server may carry a zone ("fe80::1%eth0"), which a
		// socket address here cannot: such a server is left out.
		struct sa sa;
		if (addr.find('%') == std::string::npos &&
		    sa_set_str(&sa, addr.c_str(), 53) == 0)
			out.push_back(sa);
	}
	return out;
}

// NORVO_DNS_SERVERS ("ip:port,ip:port") overrides everything; otherwise the
// system's resolvers, and the built-in public ones only when the system
// names none. `from_env` tells whether the override is in force.
std::vector<struct sa> dns_servers(bool *from_env = nullptr)
{
	std::vector<struct sa> out;
	const char *env = getenv("NORVO_DNS_SERVERS");
	for (const char *p = env; p && *p;) {
		const char *end = std::strchr(p, ',');
		const size_t len = end ? size_t(end - p) : std::strlen(p);
		struct sa sa;
		if (sa_decode(&sa, p, len) == 0)
			out.push_back(sa);
		else
			report_log(0, "Serveur DNS ignoré : %.*s", int(len), p);
		p = end ? end + 1 : p + len;
	}
	if (from_env)
		*from_env = !out.empty();
	if (out.empty())
		out = system_dns_servers();
	if (out.empty()) {
		for (const char *s : {"1.1.1.1", "8.8.8.8"}) {
			struct sa sa;
			sa_set_str(&sa, s, 53);
			out.push_back(sa);
		}
	}
	return out;
}

// The network changed (addresses or routes, settled): the system's resolvers
// may be others now, and a line registers again only when its flow cannot
// stay (see account_network_changed).
void on_network_changed(void *)
{
	if (stop_requested() || g_asleep)
		return;
	bool from_env = false;
	const std::vector<struct sa> servers = dns_servers(&from_env);
	if (g_env.dnsc && !from_env)
		dnsc_srv_set(g_env.dnsc, servers.data(), static_cast<uint32_t>(servers.size()));
	for (Account *acc : g_uas)
		if (acc)
			account_network_changed(acc);
}

void on_ready_for_sleep(void *) { resume_watch_let_sleep(g_resume_watch); }

// The machine is about to sleep: calls end with a BYE and lines un-register
// (the phone will not answer while asleep, and a registrar would route calls
// to a dead flow), then the inhibitor is released.
void on_sleeping(void *)
{
	if (stop_requested())
		return;
	bool any = false;
	for (Account *acc : g_uas)
		any = any || (acc && (acc->registered || !acc->calls.empty()));
	g_asleep = true;
	call_hangup_all(nullptr);
	for (Account *acc : g_uas)
		if (acc)
			account_unregister(acc);  // a registration under way stops too
	if (!any) {
		resume_watch_let_sleep(g_resume_watch);
		return;
	}
	report_log(0, "Mise en veille : appels terminés, lignes désenregistrées");
	tmr_start(&g_sleep_tmr, SLEEP_READY_MS, on_ready_for_sleep, nullptr);
}

// Back from sleep: every connection is presumed dead.
void on_resumed(void *)
{
	// Whatever the machine did, the sleep is over: an inhibitor still held
	// would delay the next one for nothing.
	g_asleep = false;
	tmr_cancel(&g_sleep_tmr);
	resume_watch_let_sleep(g_resume_watch);
	if (stop_requested())
		return;
	report_log(0, "Reprise après la mise en veille : réenregistrement");
	for (Account *acc : g_uas)
		if (acc)
			account_reconnect(acc);
}

void start_watchers()
{
	if (net_watch_start(&g_net_watch, on_network_changed, nullptr) != 0)
		report_log(0, "Surveillance du réseau indisponible");
	bool bus = false;
	g_asleep = false;
	resume_watch_start(&g_resume_watch, on_resumed, on_sleeping, nullptr, &bus);
}

void stop_watchers()
{
	net_watch_stop(g_net_watch);
	g_net_watch = nullptr;
	tmr_cancel(&g_sleep_tmr);
	resume_watch_stop(g_resume_watch);
	g_resume_watch = nullptr;
}

void release_lines()
{
	presence_close();
	for (auto &ua : g_uas) {
		account_free(ua, true);
		ua = nullptr;
	}
}

// Start-up up to the event loop; returns 0 or the failing step's code, with
// `stage` telling tear-down how far it got.
int start_engine(const char *ca_file, const LineSettings &line0, int &stage,
		 struct mqueue **mq)
{
	int err = libre_init();
	if (err) {
		report(EV_REGISTER_FAILED, 0, "", "libre_init a échoué", "");
		return err;
	}
	stage = 1;
	dbg_init(DBG_EMERG, DBG_NONE);
	dbg_handler_set([](int, const char *, size_t, void *) {}, nullptr);

	const StartSettings settings = start_settings();
	g_env.agent = settings.agent;
	media_set_devices(settings.play_dev, settings.src_dev);
	media_set_audio_processing(settings.audio_processing);
	g_env.ca_file = ca_file ? ca_file : "";
	if (g_env.ca_file.empty()) {
		report(EV_REGISTER_FAILED, 0, "", "Configuration refusée", "");
		return EINVAL;
	}

	err = fd_setsize(4096);
	if (err) {
		report(EV_REGISTER_FAILED, 0, "", "baresip_init a échoué", "");
		return err;
	}
	const std::vector<struct sa> servers = dns_servers();
	if (dnsc_alloc(&g_env.dnsc, nullptr, servers.data(),
		       static_cast<uint32_t>(servers.size())) != 0)
		report_log(0, "Module indisponible : %s", "dns");

	stage = 2;
	media_set_audio_report(on_audio_news, nullptr);
	err = media_init(on_component_failed, nullptr);
	if (err) {
		report(EV_REGISTER_FAILED, 0, "", "ua_init a échoué", "");
		return err;
	}

	err = queue_alloc(mq);
	if (err) {
		report(EV_REGISTER_FAILED, 0, "", "mqueue_alloc a échoué", "");
		return err;
	}
	start_watchers();
	return create_line(0, line0);
}

}  // namespace

namespace vorovedu {

const EngineEnv &engine_env() { return g_env; }

void line_registered()
{
	if (!g_asleep)
		resume_watch_hold_sleep(g_resume_watch);
}
Account *line_account(int slot)
{
	return slot >= 0 && slot < MAX_LINES ? g_uas[slot] : nullptr;
}

Account *active_or_first_account()
{
	if (Account *acc = line_account(active_line()))
		return acc;
	for (int i = 0; i < MAX_LINES; ++i)
		if (Account *acc = line_account(i))
			return acc;
	return nullptr;
}

int create_line(unsigned slot, const LineSettings &settings)
{
	if (slot >= MAX_LINES)
		return EINVAL;
	const int line = static_cast<int>(slot);
	if (g_uas[slot]) {
		account_unregister(g_uas[slot]);
		account_free(g_uas[slot], false);
		g_uas[slot] = nullptr;
	}
	Account *acc = nullptr;
	int err = account_alloc(&acc, line, settings);
	if (err) {
		report(EV_REGISTER_FAILED, line, "", "Compte SIP invalide", "");
		return err;
	}
	g_uas[slot] = acc;
	err = account_register(acc);
	if (err)
		report(EV_REGISTER_FAILED, line, "", "Enregistrement SIP impossible", "");
	return err;
}

}  // namespace vorovedu

namespace {

// Waits for the previous engine to end: true once this start may run. A
// start stopped meanwhile gives up without a word (its stop was wanted); one
// still wanted after the bound reports it.
bool wait_previous_engine(std::unique_lock<std::timed_mutex> &run, uint64_t ticket)
{
	const auto limit = std::chrono::steady_clock::now() + PREVIOUS_STOP_WAIT;
	while (!run.try_lock_for(PREVIOUS_STOP_POLL)) {
		if (start_cancelled(ticket))
			return false;
		if (std::chrono::steady_clock::now() >= limit) {
			report(EV_REGISTER_FAILED, 0, "",
			       "Le moteur SIP précédent ne s'est pas arrêté", "");
			return false;
		}
	}
	return !start_cancelled(ticket);
}

int run_engine(uint64_t ticket, const char *ca_file, const char *user,
	       const char *domain, const char *ha1, const char *proxy,
	       const char *display_name)
{
	// A running engine refuses a second one; an engine that is stopping is
	// waited for, since libre's state is process-wide.
	if (engine_refuses_start())
		return -1;
	std::unique_lock run(g_run_lock, std::defer_lock);
	if (!wait_previous_engine(run, ticket))
		return start_cancelled(ticket) ? 0 : EBUSY;

	auto text = [](const char *s) { return std::string(s ? s : ""); };
	const LineSettings line0{text(user), text(domain), text(ha1), text(proxy),
				 text(display_name)};
	int stage = 0;
	struct mqueue *mq = nullptr;
	int err = start_engine(ca_file, line0, stage, &mq);
	if (!err) {
		publish_queue(mq, ticket);
		err = re_main(nullptr);
	}

	// Tear-down, in the reverse order of start-up.
	unpublish_queue();
	cancel_command_timers();
	mem_deref(mq);
	if (stage >= 1) {
		stop_watchers();
		release_lines();
		ca_store_release();
		if (stage >= 2)
			media_close();
		g_env.dnsc = static_cast<struct dnsc *>(mem_deref(g_env.dnsc));
		libre_close();
	}
	return err;
}

}  // namespace

extern "C" int norvo_sip_run_reserved(uint64_t ticket, const char *ca_file,
				      const char *user, const char *domain,
				      const char *ha1, const char *proxy,
				      const char *display_name)
{
	const int err = run_engine(ticket, ca_file, user, domain, ha1, proxy,
				   display_name);
	finish_start();
	return err;
}

extern "C" int norvo_sip_run(const char *ca_file, const char *user, const char *domain,
			     const char *ha1, const char *proxy, const char *display_name)
{
	return norvo_sip_run_reserved(norvo_sip_reserve_start(), ca_file, user,
				      domain, ha1, proxy, display_name);
}
