/*
 * Keeps one subscription per watched number and turns its notifications into lamp reports.
 * on_notify applies each readable body to the number's dialog book, derive_lamp reduces the book
 * to a lamp, and report_lamp passes it on when its text changed. on_close either marks the number
 * refused or hands it to retry_later, whose timer leads back to subscribe. follow_line ties the
 * watches to one account, remembered as slot and serial, which watching_account checks before use.
 */
#include "presence.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "account.h"
#include "engine.h"
#include "re_include.h"
#include "sip_util.h"
#include "vorovedu.h"

namespace vorovedu {

namespace {

// Timers and libre callbacks hold a raw pointer to the Watch, so it lives behind a unique_ptr: the
// vector can be rebuilt while the object keeps its address.
struct Watch {
	std::string number;
	struct sipsub *sub = nullptr;
	DialogBook book;
	std::string reported;  // last extra text of kind 21
	struct tmr retry_tmr {};
	unsigned failures = 0;
	bool refused = false;  // the server will not give this number's state
	Lamp lamp;

	~Watch()
	{
		tmr_cancel(&retry_tmr);
		mem_deref(sub);
	}
};

std::vector<std::unique_ptr<Watch>> g_watches;
int g_line = -1;          // slot the subscriptions run on, -1 when none
// Compared with the slot's current account, so that another account in the same slot is not taken
// for the watched one.
unsigned g_line_serial = 0;

void subscribe(Watch &w);

void report_lamp(Watch &w, const Lamp &lamp)
{
	w.lamp = lamp;
	std::string extra = lamp_state_name(lamp.state);
	if (lamp.ringing) {
		const std::string caller = encode_caller(*lamp.ringing);
		if (!caller.empty())
			extra += ";" + caller;
	}
	// The lamp was stored even if the text is the same, since presence_ringing hands out its
	// dialog entry.
	if (extra == w.reported)
		return;
	w.reported = extra;
	report(EV_PRESENCE, g_line < 0 ? active_line() : g_line, "", w.number.c_str(),
	       extra.c_str());
}

void forget_state(Watch &w)
{
	w.book = DialogBook{};
	report_lamp(w, Lamp{});
}

Account *watching_account()
{
	if (g_line < 0)
		return nullptr;
	Account *acc = line_account(g_line);
	return acc && acc->serial == g_line_serial ? acc : nullptr;
}

void on_retry(void *arg)
{
	subscribe(*static_cast<Watch *>(arg));
}

// Releases the lost subscription and arms the timer for the next attempt. The longer wait wins: a
// first failure with jitter 0.5 gives 30000 ms, but a Retry-After of 120 raises it to 120000.
void retry_later(Watch &w, uint32_t retry_after_s)
{
	w.sub = static_cast<struct sipsub *>(mem_deref(w.sub));
	++w.failures;
	uint64_t wait = presence_retry_ms(w.failures, rand_u32() / 4294967296.0);
	wait = std::max<uint64_t>(wait, uint64_t(retry_after_s) * 1000);
	tmr_start(&w.retry_tmr, wait, on_retry, &w);
}

enum class SubState { Other, Active, Terminated };

// The state word of a NOTIFY's Subscription-State, all a notification needs
// of it (libre's sipevent_substate_decode reads every parameter with regular
// expressions, for each of the many notifications a busy-lamp field gets).
SubState substate_of(const struct sip_hdr *hdr)
{
	if (!hdr)
		return SubState::Other;
	struct pl word = hdr->val;
	// Only the leading letters count, so "active;expires=600" is read as "active", while "pending"
	// gives Other.
	size_t n = 0;
	while (n < word.l && ((word.p[n] >= 'a' && word.p[n] <= 'z') || (word.p[n] >= 'A' && word.p[n] <= 'Z')))
		++n;
	word.l = n;
	if (pl_strcasecmp(&word, "active") == 0)
		return SubState::Active;
	if (pl_strcasecmp(&word, "terminated") == 0)
		return SubState::Terminated;
	return SubState::Other;
}

void on_notify(struct sip *sip, const struct sip_msg *msg, void *arg)
{
	auto &w = *static_cast<Watch *>(arg);
	(void)sip_treply(nullptr, sip, msg, 200, "OK");

	const SubState state = substate_of(sip_msg_hdr(msg, SIP_HDR_SUBSCRIPTION_STATE));
	const bool active = state == SubState::Active;
	if (state == SubState::Terminated)
		return;  // the close handler follows
	const size_t len = mbuf_get_left(msg->mb);
	if (len == 0) {
		// What a PBX sends for an idle user once the subscription runs.
		if (active) {
			w.failures = 0;
			dialog_book_clear(w.book);
			report_lamp(w, derive_lamp(w.book.dialogs));
		}
		return;
	}
	if (!msg_ctype_cmp(&msg->ctyp, "application", "dialog-info+xml")) {
		report_log(g_line, "État de ligne d'un type inattendu pour %s, ignoré",
			   w.number.c_str());
		return;
	}
	const std::string_view body(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), len);
	auto info = parse_dialog_info(body);
	if (!info) {
		report_log(g_line, "État de ligne illisible pour %s, ignoré", w.number.c_str());
		return;
	}
	// Reached only with a parsed body, so a subscription that keeps closing without a usable
	// notification goes on lengthening its waits.
	w.failures = 0;
	if (dialog_book_apply(w.book, std::move(*info)))
		report_lamp(w, derive_lamp(w.book.dialogs));
}

// A refusal of the number itself: the server has no state to give for it.
bool is_refusal(uint16_t scode)
{
	// The excluded codes may be cured by another attempt, such as a timeout (408) or a lost dialog
	// (481). So 480 counts as a refusal, while 481 and 503 lead to a retry.
	return scode == 403 || scode == 404 || scode == 489 ||
	       (scode >= 400 && scode < 500 && scode != 408 && scode != 481 &&
		scode != 423 && scode != 401 && scode != 407);
}

void on_close(int err, const struct sip_msg *msg,
	      const struct sipevent_substate *substate, void *arg)
{
	auto &w = *static_cast<Watch *>(arg);
	if (!err && msg && msg->scode >= 300 && is_refusal(msg->scode)) {
		w.refused = true;
		w.sub = static_cast<struct sipsub *>(mem_deref(w.sub));
		report_log(g_line, "Suivi de %s refusé par le serveur (%u)", w.number.c_str(),
			   unsigned(msg->scode));
		forget_state(w);
		return;
	}
	uint32_t retry_after = 0;
	if (substate && substate->state == SIPEVENT_TERMINATED) {
		if (substate->reason == SIPEVENT_REJECTED ||
		    substate->reason == SIPEVENT_NORESOURCE) {
			w.refused = true;
			w.sub = static_cast<struct sipsub *>(mem_deref(w.sub));
			forget_state(w);
			return;
		}
		if (pl_isset(&substate->retry_after))
			retry_after = pl_u32(&substate->retry_after);
	}
	forget_state(w);
	retry_later(w, retry_after);
}

// Clears the timer, the old subscription and its dialogs first, so one number never has two
// subscriptions. Without a registered account it returns with no timer armed, and
// presence_on_registered makes the next attempt.
void subscribe(Watch &w)
{
	tmr_cancel(&w.retry_tmr);
	w.sub = static_cast<struct sipsub *>(mem_deref(w.sub));
	w.book = DialogBook{};
	Account *acc = watching_account();
	if (!acc || !acc->registered || w.refused)
		return;
	auto uri = complete_target(w.number, acc->settings.domain);
	if (!uri) {
		w.refused = true;
		return;
	}
	const char *routev[] = {account_route(*acc).c_str()};
	const int err = sipevent_subscribe(
		&w.sub, acc->evt_sock, uri->c_str(), acc->from_name.c_str(),
		acc->aor.c_str(), "dialog", nullptr, PRESENCE_EXPIRES_S,
		acc->settings.user.c_str(), routev, 1, account_session_auth, acc->cred,
		true, nullptr, on_notify, on_close, &w,
		"Accept: application/dialog-info+xml\r\n");
	if (err) {
		report_log(acc->slot, "Suivi de %s impossible (%d)", w.number.c_str(), err);
		retry_later(w, 0);
	}
}

// Has to run while g_line still names the old line, because forget_state reports the lamps under
// that slot.
void drop_all_subscriptions()
{
	for (auto &w : g_watches) {
		tmr_cancel(&w->retry_tmr);
		w->sub = static_cast<struct sipsub *>(mem_deref(w->sub));
		w->failures = 0;
		forget_state(*w);
	}
}

// Moves the subscriptions to the line that should watch, when it changed.
void follow_line()
{
	// A null want does not return early: the old subscriptions still have to go and g_line has to
	// become -1.
	Account *want = active_or_first_account();
	if (want && want == watching_account())
		return;
	drop_all_subscriptions();
	g_line = want ? want->slot : -1;
	g_line_serial = want ? want->serial : 0;
	for (auto &w : g_watches) {
		w->refused = false;  // another server may answer otherwise
		subscribe(*w);
	}
}

}  // namespace

void presence_watch(const std::vector<std::string> &numbers)
{
	std::vector<std::string> wanted;
	for (const std::string &n : numbers) {
		if (wanted.size() == PRESENCE_MAX_WATCHED)
			break;
		if (!n.empty() && std::find(wanted.begin(), wanted.end(), n) == wanted.end())
			wanted.push_back(n);
	}
	std::vector<std::unique_ptr<Watch>> next;
	for (const std::string &n : wanted) {
		// Entries already moved out are null, hence the check on w. With 101 and 102 watched and
		// 102 and 103 wanted, 102 keeps its subscription, 103 gets a new Watch and 101 is
		// destroyed by the assignment below.
		auto it = std::find_if(g_watches.begin(), g_watches.end(),
				       [&](const auto &w) { return w && w->number == n; });
		if (it != g_watches.end()) {
			next.push_back(std::move(*it));
			continue;
		}
		auto w = std::make_unique<Watch>();
		w->number = n;
		next.push_back(std::move(w));
	}
	g_watches = std::move(next);  // the removed ones unsubscribe as they go
	follow_line();
	for (auto &w : g_watches) {
		// Every watch command gets each number's lamp, unchanged ones too: the
		// window forgets its lamps while its line re-registers and asks again.
		w->reported.clear();
		report_lamp(*w, w->lamp);
		// follow_line subscribes only when the line changed, so new numbers on the same line start
		// here. A number waiting for its retry keeps that wait.
		if (!w->sub && !tmr_isrunning(&w->retry_tmr) && !w->refused)
			subscribe(*w);
	}
}

void presence_on_registered(Account *acc)
{
	follow_line();
	if (acc != watching_account())
		return;
	for (auto &w : g_watches)
		if (!w->sub && !w->refused)
			subscribe(*w);
}

void presence_on_flow_changed(Account *acc)
{
	if (acc != watching_account())
		return;
	// A failure later gets a fresh start on the new flow, without waiting.
	for (auto &w : g_watches) {
		// Nothing is subscribed or reported here: the lamps keep their last state, and the null
		// sub makes presence_on_registered subscribe again.
		tmr_cancel(&w->retry_tmr);
		w->sub = static_cast<struct sipsub *>(mem_deref(w->sub));
		w->failures = 0;
		w->refused = false;
	}
}

void presence_on_line_changed()
{
	follow_line();
}

void presence_on_line_gone(Account *acc)
{
	if (acc != watching_account())
		return;
	drop_all_subscriptions();
	g_line = -1;
	g_line_serial = 0;
}

void presence_close()
{
	g_watches.clear();
	g_line = -1;
	g_line_serial = 0;
}

// The pointer leads into the Watch's own lamp and holds only until that lamp is updated or the
// number is dropped.
const DialogEntry *presence_ringing(std::string_view number)
{
	for (const auto &w : g_watches)
		if (w->number == number && w->lamp.state == LampState::Ringing && w->lamp.ringing)
			return &*w->lamp.ringing;
	return nullptr;
}

Account *presence_line()
{
	return watching_account();
}

uint64_t presence_retry_ms(unsigned failures, double jitter)
{
	// Zero failures count as one. Two failures with jitter 0.5 give 60000 ms; from the third on
	// the wait is about 240000 to 360000 ms.
	const uint64_t base = failures <= 1 ? 30000 : failures == 2 ? 60000 : 300000;
	return static_cast<uint64_t>(double(base) * (0.8 + 0.4 * jitter));
}

std::vector<std::string> split_numbers(std::string_view csv)
{
	std::vector<std::string> out;
	while (true) {
		const auto comma = csv.find(',');
		// With no comma left, substr takes the whole rest. The list " 101, ,102" yields "101" and
		// "102".
		std::string_view item = csv.substr(0, comma);
		while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
			item.remove_prefix(1);
		while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
			item.remove_suffix(1);
		if (!item.empty())
			out.emplace_back(item);
		if (comma == std::string_view::npos)
			return out;
		csv.remove_prefix(comma + 1);
	}
}

}  // namespace vorovedu
