// Transfers by REFER inside the call's dialog, following the far end's
// progress through the NOTIFYs of the implicit subscription (message/sipfrag
// bodies "SIP/2.0 NNN reason").
#include "transfer.h"

#include "account.h"
#include "call.h"
#include "call_state.h"
#include "sip_util.h"
#include "vorovedu.h"

namespace vorovedu {

namespace {

const char REFUSED_TEXT[] = "Transfert refusé";
const char ATTENDED_FAILED_TEXT[] = "Transfert supervisé impossible";
constexpr uint64_t NO_PROGRESS_MS = 30000;
// After the far end reports success it normally ends our call itself.
constexpr uint64_t HANGUP_GRACE_MS = 3000;

void release_sub(Transfer &t)
{
	t.sub = static_cast<struct sipsub *>(mem_deref(t.sub));
}

void fail(Call *c, const std::string &text)
{
	Transfer &t = c->transfer;
	if (t.settled)
		return;
	t.settled = true;
	tmr_cancel(&t.tmr);
	// The far end's reason, when it gave one, stays in the text of both kinds.
	std::string reported = text.empty() ? REFUSED_TEXT : text;
	if (t.attended)
		reported = text.empty() ? std::string(ATTENDED_FAILED_TEXT)
					: std::string(ATTENDED_FAILED_TEXT) + " (" + text + ")";
	report(EV_TRANSFER_FAILED, call_line(c), c->id.c_str(), reported.c_str(), "");
}

// A transfer refused before anything was sent; a running one is left alone.
void refuse(Call *c, bool attended)
{
	report(EV_TRANSFER_FAILED, call_line(c), c->id.c_str(),
	       attended ? ATTENDED_FAILED_TEXT : REFUSED_TEXT, "");
}

void on_no_progress(void *arg)
{
	auto *c = static_cast<Call *>(arg);
	release_sub(c->transfer);
	fail(c, "");
}

// What the far end did not hang up by itself once the transfer succeeded.
void hang_up_leftovers(void *arg)
{
	auto *c = static_cast<Call *>(arg);
	if (!c->transfer.consult_id.empty())
		if (Call *consult = call_find(c->transfer.consult_id.c_str()))
			call_hangup(consult);
	call_hangup(c);
}

void succeed(Call *c)
{
	Transfer &t = c->transfer;
	if (t.settled)
		return;
	t.settled = true;
	tmr_start(&t.tmr, HANGUP_GRACE_MS, hang_up_leftovers, c);
}

std::string status_text(const struct pl &code, const struct pl &reason)
{
	return std::string(code.p, code.l) + " " + std::string(reason.p, reason.l);
}

void on_notify(struct sip *sip, const struct sip_msg *msg, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	struct pl code, reason;
	const char *body = msg->mb ? reinterpret_cast<const char *>(mbuf_buf(msg->mb)) : nullptr;
	const size_t len = msg->mb ? mbuf_get_left(msg->mb) : 0;
	if (!body || re_regex(body, len, "SIP/2.0 [0-9]+ [^\r\n]*", &code, &reason)) {
		(void)sip_reply(sip, msg, 400, "Bad sipfrag");
		return;
	}
	(void)sip_reply(sip, msg, 200, "OK");
	const uint32_t status = pl_u32(&code);
	if (status < 200) {
		// The far end is still working on it: each report buys another wait.
		if (!c->transfer.settled)
			tmr_start(&c->transfer.tmr, NO_PROGRESS_MS, on_no_progress, c);
		return;
	}
	if (status < 300)
		succeed(c);
	else
		fail(c, status_text(code, reason));
}

void on_refer_close(int err, const struct sip_msg *msg,
		    const struct sipevent_substate *, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	release_sub(c->transfer);
	if (msg && !msg->req && msg->scode >= 300) {
		char text[128];
		re_snprintf(text, sizeof(text), "%u %r", msg->scode, &msg->reason);
		fail(c, text);
	} else if (err) {
		char text[128];
		re_snprintf(text, sizeof(text), "%m", err);
		fail(c, text);
	} else {
		fail(c, "");  // ended without a final report of success
	}
}

void start_refer(Call *c, const std::string &refer_to, bool attended)
{
	transfer_release(c);
	Transfer &t = c->transfer;
	t = Transfer{};
	t.attended = attended;
	Account *acc = c->acc;
	const int err = sipevent_drefer(&t.sub, acc->evt_sock, sipsess_dialog(c->sess),
					acc->settings.user.c_str(),
					account_session_auth, acc->cred, true,
					on_notify, on_refer_close, c,
					"Refer-To: <%s>\r\nReferred-By: <%s>\r\n",
					refer_to.c_str(), acc->aor.c_str());
	if (err) {
		fail(c, "");
		return;
	}
	tmr_start(&t.tmr, NO_PROGRESS_MS, on_no_progress, c);
}

bool busy(const Call *c)
{
	return !c->sess || c->state != CallState::Established ||
	       (c->transfer.sub && !c->transfer.settled);
}

}  // namespace

void transfer_blind(Call *c, const char *target)
{
	auto uri = complete_target(target, c->acc->settings.domain);
	if (busy(c) || !uri) {
		refuse(c, false);
		return;
	}
	start_refer(c, *uri, false);
}

// The target sees the consultation call from its side: its tag is our
// remote tag (to-tag), ours is the from-tag.
void transfer_attended(Call *c, Call *consult)
{
	const DialogIds &d = consult->dialog;
	if (busy(c) || consult == c || consult->state != CallState::Established ||
	    d.callid.empty() || d.ltag.empty() || d.rtag.empty() ||
	    consult->peer_uri.find_first_of("?<>\" ") != std::string::npos) {
		refuse(c, true);
		return;
	}
	const std::string replaces =
		d.callid + ";to-tag=" + d.rtag + ";from-tag=" + d.ltag;
	start_refer(c, consult->peer_uri + "?Replaces=" + escape_uri_header(replaces), true);
	c->transfer.consult_id = consult->id;
}

void transfer_release(Call *c)
{
	tmr_cancel(&c->transfer.tmr);
	release_sub(c->transfer);
}

}  // namespace vorovedu
