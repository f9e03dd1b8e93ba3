/*
 * Carries out a transfer the far end asks for: the REFER is accepted, a new call is placed, and
 * its progress is relayed to the transferor until a final status has gone out. The old call holds
 * the subscription, while the new one holds only the old one's id, so each event of the new call
 * looks the old one up afresh and does nothing when it is gone. The settled flag on the old call
 * stops reports after the first final one, or once the transferor closes the subscription.
 */
#include "transferee.h"

#include <cctype>

#include "account.h"
#include "call.h"
#include "call_state.h"
#include "refer_target.h"
#include "request_guard.h"
#include "transfer.h"
#include "vorovedu.h"

namespace vorovedu {

namespace {

const char TRANSFERRED_TEXT[] = "Appel transféré";
// The transferor usually hangs up itself once it hears of the answer.
constexpr uint64_t HANGUP_GRACE_MS = 1000;

// Sends one sipfrag NOTIFY; a final one ends the subscription.
void notify(Call *c, uint16_t scode, const std::string &reason)
{
	Transferee &t = c->transferee;
	if (!t.notifier || t.settled)
		return;
	// Settled is set before sending and whatever the send returns, so only the first final status
	// counts: 180 keeps the subscription active, 200 or 486 terminates it.
	const bool final = scode >= 200;
	t.settled = final;
	struct mbuf *mb = nullptr;
	(void)sipevent_notifyf(t.notifier, &mb,
			       final ? SIPEVENT_TERMINATED : SIPEVENT_ACTIVE,
			       SIPEVENT_NORESOURCE, 0, "SIP/2.0 %u %s\r\n",
			       scode, reason.c_str());
	mem_deref(mb);
}

void on_notifier_close(int, const struct sip_msg *, void *arg)
{
	// The transferor ended the subscription: nothing more is reported.
	static_cast<Call *>(arg)->transferee.settled = true;
}

bool transfer_running(const Call *c)
{
	return (c->transferee.notifier && !c->transferee.settled) ||
	       (c->transfer.sub && !c->transfer.settled);
}

// Looks at the calls of every line and at both roles, so a REFER is refused while a transfer runs
// anywhere in the engine.
bool any_transfer_running()
{
	for (int i = 0; i < MAX_LINES; ++i)
		if (Account *acc = line_account(i))
			for (const Call *c : acc->calls)
				if (transfer_running(c))
					return true;
	return false;
}

Call *partner(const std::string &id)
{
	return id.empty() ? nullptr : call_find(id.c_str());
}

void hang_up_transferred(void *arg)
{
	call_hangup_with(static_cast<Call *>(arg), TRANSFERRED_TEXT);
}

std::string header_text(const struct sip_msg *msg, enum sip_hdrid id)
{
	const struct sip_hdr *h = sip_msg_hdr(msg, id);
	return h ? std::string(h->val.p, h->val.l) : std::string{};
}

}  // namespace

void transferee_on_refer(Call *c, struct sip *sip, const struct sip_msg *msg)
{
	Account *acc = c->acc;
	const std::string refer_to = header_text(msg, SIP_HDR_REFER_TO);
	const auto target = parse_refer_target(refer_to, acc->settings.domain);
	if (c->state != CallState::Established || !target || any_transfer_running()) {
		(void)sip_reply(sip, msg, 403, "Forbidden");
		return;
	}
	Transferee &t = c->transferee;
	// The timer and notifier of an earlier transfer must go before the record is reset, or the
	// notifier would leak and an armed timer would be overwritten.
	transferee_release(c);
	t = Transferee{};
	int err = sipevent_accept(&t.notifier, acc->evt_sock, msg,
				  sipsess_dialog(c->sess), nullptr, 202,
				  "Accepted", 60, 60, 60,
				  acc->settings.user.c_str(), "message/sipfrag",
				  account_session_auth, acc->cred, true,
				  on_notifier_close, c, "%s", ALLOW_HEADER);
	if (err) {
		(void)sip_reply(sip, msg, 500, "Server Internal Error");
		return;
	}
	report(EV_CALL_NOTICE, call_line(c), c->id.c_str(), target->uri.c_str(),
	       "transfer");
	notify(c, 100, "Trying");

	// Referred-By names the transferor: the one it gave, or its address.
	std::string referred_by = header_text(msg, SIP_HDR_REFERRED_BY);
	if (referred_by.empty())
		referred_by = "<" + c->peer_uri + ">";
	std::string headers = "Referred-By: " + referred_by + "\r\n";
	// For an attended transfer, this asks the target to put the new call in place of the
	// consultation call.
	if (!target->replaces.empty())
		headers += "Replaces: " + target->replaces + "\r\n";
	Call *placed = nullptr;
	err = call_connect(acc, target->uri, headers, &placed);
	if (err || !placed) {
		// The REFER has already been answered with 202, so a failure can only be told in a final
		// NOTIFY.
		notify(c, 503, "Service Unavailable");
		return;
	}
	t.new_call_id = placed->id;
	// This id leads the new call's events back to c; the handlers below ignore calls without one.
	placed->transferee.from_call_id = c->id;
}

void transferee_on_progress(Call *c, uint16_t scode, const std::string &reason)
{
	if (Call *old = partner(c->transferee.from_call_id))
		notify(old, scode, reason);
}

void transferee_on_answered(Call *c)
{
	Call *old = partner(c->transferee.from_call_id);
	if (!old)
		return;
	notify(old, 200, "OK");
	// The timer holds a plain pointer to the old call, so transferee_release has to cancel it if
	// that call goes away first.
	tmr_start(&old->transferee.hangup_tmr, HANGUP_GRACE_MS, hang_up_transferred, old);
}

void transferee_on_end(Call *c, const std::string &text)
{
	Call *old = partner(c->transferee.from_call_id);
	// An answered transfer is already settled, so the new call's ordinary end later on is not
	// reported as a failure.
	if (!old || old->transferee.settled)
		return;
	// A refusal's "NNN reason" goes on as it is; any other end is reported
	// as the target being out of reach.
	const bool coded = text.size() > 4 && isdigit(static_cast<unsigned char>(text[0])) &&
			   text[3] == ' ';
	// "486 Busy Here" goes out as status 486 with the reason "Busy Here"; "486 " alone is too
	// short and becomes 503.
	if (coded)
		notify(old, static_cast<uint16_t>(std::stoi(text.substr(0, 3))), text.substr(4));
	else
		notify(old, 503, "Service Unavailable");
}

void transferee_release(Call *c)
{
	Transferee &t = c->transferee;
	tmr_cancel(&t.hangup_tmr);
	// An open subscription gets its final status while the notifier still exists. mem_deref
	// returns null, so a second release finds nothing left to drop.
	if (t.notifier && !t.settled)
		notify(c, 487, "Request Terminated");
	t.notifier = static_cast<struct sipnot *>(mem_deref(t.notifier));
}

}  // namespace vorovedu
