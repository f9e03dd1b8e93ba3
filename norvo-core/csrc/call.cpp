#include "call.h"

#include <algorithm>

#include "account.h"
#include "call_quality_report.h"
#include "call_state.h"
#include "offer_text.h"
#include "pickup.h"
#include "request_guard.h"
#include "reinvite.h"
#include "transfer.h"
#include "transferee.h"
#include "vorovedu.h"

namespace vorovedu {

namespace {

const char *const ALLOW = ALLOW_HEADER;
const char CLOSED_TEXT[] = "Appel terminé";
const char NOT_CONFIRMED_TEXT[] = "appel pas encore établi";
const char SUITE_TEXT[] = "AES_CM_128_HMAC_SHA1_80";
// A further INVITE on the same line is answered 486. Calls being placed count towards the limit
// but are not refused by it.
constexpr size_t MAX_CALLS_PER_LINE = 4;

// The session description a message carries: its body, or the SDP part of a
// multipart body. A coded body (Content-Encoding) cannot be read.
OfferBody body_of(const struct sip_msg *msg)
{
	if (!msg || !msg->mb || !mbuf_get_left(msg->mb))
		return {};
	const struct sip_hdr *enc = sip_msg_hdr(msg, SIP_HDR_CONTENT_ENCODING);
	// "identity" means no coding, in any letter case; any other value makes the body Unreadable,
	// which callers refuse rather than treat as absent.
	if (enc && pl_strcasecmp(&enc->val, "identity"))
		return {BodyKind::Unreadable, {}};
	const struct sip_hdr *ct = sip_msg_hdr(msg, SIP_HDR_CONTENT_TYPE);
	return read_offer_body(
		ct ? std::string_view(ct->val.p, ct->val.l) : std::string_view{},
		std::string_view(reinterpret_cast<const char *>(mbuf_buf(msg->mb)),
				 mbuf_get_left(msg->mb)));
}

void report_call(int kind, const Call *c, const std::string &text,
		 const std::string &extra = {})
{
	report(kind, c->acc->slot, c->id.c_str(), text.c_str(), extra.c_str());
}

// Slots count from 0 and the text from 1: slot 0 without a codec yet gives "Ligne 1 · Audio ·
// SRTP".
std::string media_summary(const Call *c)
{
	char text[128];
	re_snprintf(text, sizeof(text), "Ligne %d · %s · SRTP", c->acc->slot + 1,
		    c->codec.empty() ? "Audio" : c->codec.c_str());
	return text;
}

void free_call(Call *c)
{
	tmr_cancel(&c->end_tmr);
	quality_stop(c);
	transfer_release(c);
	transferee_release(c);
	reinvite_release(c->reinvite);
	auto &calls = c->acc->calls;
	calls.erase(std::remove(calls.begin(), calls.end(), c), calls.end());
	c->media.reset();
	c->sess = static_cast<struct sipsess *>(mem_deref(c->sess));
	sdp_local_free(c->sdp);
	delete c;
}

// Reports the end with its text, then releases the call (which sends the
// BYE, CANCEL or refusal when the session is still up).
void end_call(Call *c, const std::string &text)
{
	transferee_on_end(c, text);
	pickup_on_end(c, text);
	report_call(EV_CALL_CLOSED, c, text.empty() ? CLOSED_TEXT : text);
	free_call(c);
}

void end_deferred(void *arg)
{
	auto *c = static_cast<Call *>(arg);
	end_call(c, c->close_text);
}

// Ends the call from inside one of its session's handlers, where the
// session must not be released yet.
void end_later(Call *c, const std::string &text)
{
	// The first reason wins, so a follow-up error does not hide the cause.
	if (c->close_text.empty())
		c->close_text = text;
	// A zero delay runs end_deferred from the event loop, after the current handler has returned.
	// free_call cancels it if the call ends earlier.
	tmr_start(&c->end_tmr, 0, end_deferred, c);
}

void on_media_fail(int, const char *reason, void *arg)
{
	end_call(static_cast<Call *>(arg), reason ? reason : "");
}

// Hands a completed offer/answer to the media; false when the media refuses
// it (the key or codec cannot be used), with the reason kept for kind 14.
bool apply_media(Call *c, const Negotiated &n)
{
	if (!c->media)
		return false;
	const int err = media_update(*c->media, media_params(n));
	if (err) {
		c->close_text = err == ENOTSUP ? "Aucun codec commun"
					       : "Chiffrement SRTP absent";
		return false;
	}
	c->codec = n.codec;
	c->media_started = true;
	return true;
}

// Handles an offer the peer sends within the session. An error return refuses it; otherwise the
// answer goes into *descp.
int on_offer(struct mbuf **descp, const struct sip_msg *msg, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	const OfferBody body = body_of(msg);
	if (body.kind == BodyKind::None)  // the peer asks us to offer; its answer follows
		return sdp_encode_offer(c->sdp, descp);
	if (body.kind == BodyKind::Unreadable)
		return EPROTO;  // refused, never answered with an offer of ours
	auto n = sdp_take_offer(c->sdp, body.sdp);
	if (!n.ok() || !apply_media(c, n.value()))
		return EPROTO;  // refused with 488, the call goes on as it was
	return sdp_encode_answer(c->sdp, descp);
}

// Handles the answer to our offer, in the 2xx of a placed call or in the ACK when we offered in
// our own 200. On failure it returns EPROTO and ends the call only after the handler.
int on_answer(const struct sip_msg *msg, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	const OfferBody body = body_of(msg);
	if (body.kind != BodyKind::Sdp) {
		if (body.kind == BodyKind::None && c->media_started)
			return 0;  // already answered in early media
		end_later(c, body.kind == BodyKind::None ? "Réponse sans SDP"
							 : "SDP illisible");
		return EPROTO;
	}
	auto n = sdp_take_answer(c->sdp, body.sdp);
	if (!n.ok()) {
		end_later(c, n.error());
		return EPROTO;
	}
	if (!apply_media(c, n.value())) {
		end_later(c, c->close_text);
		return EPROTO;
	}
	return 0;
}

void on_progress(const struct sip_msg *msg, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	if (msg->scode <= 100)
		return;
	if (const OfferBody body = body_of(msg); body.kind == BodyKind::Sdp) {  // early media
		auto n = sdp_take_answer(c->sdp, body.sdp);
		if (n.ok())
			apply_media(c, n.value());
	}
	c->state = CallState::Ringing;
	report_call(EV_CALL_RINGING, c, c->peer_uri, c->peer_name);
	transferee_on_progress(c, msg->scode, std::string(msg->reason.p, msg->reason.l));
}

void on_established(const struct sip_msg *msg, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	c->state = CallState::Established;
	pl_strcpy_str(&msg->callid, c->dialog.callid);
	// Our tag is in From of the 2xx we got, or in To of the ACK we got.
	pl_strcpy_str(c->incoming ? &msg->to.tag : &msg->from.tag, c->dialog.ltag);
	pl_strcpy_str(c->incoming ? &msg->from.tag : &msg->to.tag, c->dialog.rtag);
	// A placed call takes the audio when it is answered, even if another
	// call was resumed or answered while it rang.
	if (!c->incoming)
		media_set_focus(c->media.get());
	report_call(EV_CALL_ESTABLISHED, c, c->peer_uri, media_summary(c));
	if (c->media)
		media_set_established(*c->media, true);
	quality_start(c);
	if (c->media_started && !c->menc_reported) {
		c->menc_reported = true;
		report_call(EV_MEDIA_ENCRYPTED, c, SUITE_TEXT);
	}
	transferee_on_answered(c);
}

void on_refer(struct sip *sip, const struct sip_msg *msg, void *arg)
{
	transferee_on_refer(static_cast<Call *>(arg), sip, msg);
}

// The session is over, so the call is released directly. The text is chosen in order: a reason
// kept earlier, the SIP reply such as "486 Busy Here", then the system error. ECONNRESET adds
// none, which leaves the general closing text.
void on_close(int err, const struct sip_msg *msg, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	std::string text = c->close_text;
	if (text.empty() && msg && msg->scode >= 300) {
		char buf[128];
		re_snprintf(buf, sizeof(buf), "%u %r", msg->scode, &msg->reason);
		text = buf;
	} else if (text.empty() && err && err != ECONNRESET) {
		char buf[128];
		re_snprintf(buf, sizeof(buf), "%m", err);
		text = buf;
	}
	end_call(c, text);
}

// Creates a call with its media and SDP state, or returns null with nothing left behind.
Call *alloc_call(Account *acc, bool incoming)
{
	auto *c = new Call;
	c->acc = acc;
	c->incoming = incoming;
	// Sixteen hex digits and the terminating zero; a value of 255 gives "00000000000000ff".
	char id[17];
	re_snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(rand_u64()));
	c->id = id;
	// Listed before the steps that can fail, so that free_call undoes a half-built call the same
	// way as a complete one.
	acc->calls.push_back(c);
	int err = media_alloc(c->media, &acc->laddr, on_media_fail, c);
	// The description carries the ports and the key of the media stream, so the media has to exist
	// first.
	if (!err)
		err = sdp_local_alloc(c->sdp, &acc->laddr, media_rtp_port(*c->media),
				      media_rtcp_port(*c->media),
				      media_local_key(*c->media));
	if (err) {
		free_call(c);
		return nullptr;
	}
	return c;
}

}  // namespace

void pl_strcpy_str(const struct pl *pl, std::string &out)
{
	out.assign(pl && pl->p ? pl->p : "", pl && pl->p ? pl->l : 0);
}

int call_connect(Account *acc, const std::string &uri,
		 const std::string &headers, Call **placed)
{
	Call *c = alloc_call(acc, false);
	if (!c)
		return ENOMEM;
	c->peer_uri = uri;
	c->state = CallState::Outgoing;

	struct mbuf *offer = nullptr;
	int err = sdp_encode_offer(c->sdp, &offer);
	const char *routev[] = {account_route(*acc).c_str()};
	const std::string contact = account_dialog_contact(*acc);
	if (!err)
		err = sipsess_connect(&c->sess, acc->sess_sock, uri.c_str(),
				      acc->from_name.c_str(), acc->aor.c_str(),
				      contact.c_str(), routev, 1,
				      "application/sdp", offer,
				      account_session_auth, acc->cred, true,
				      on_offer, on_answer, on_progress,
				      on_established, nullptr, on_refer,
				      on_close, c, "%s%s", ALLOW, headers.c_str());
	mem_deref(offer);
	if (err) {
		free_call(c);
		return err;
	}
	media_set_focus(c->media.get());
	report_call(EV_CALL_OUTGOING, c, c->peer_uri, c->peer_name);
	if (placed)
		*placed = c;
	return 0;
}

void call_incoming(Account *acc, const struct sip_msg *msg)
{
	if (refuse_stray_request(acc->sip, &acc->proxy_addr, msg))
		return;
	// Gateways list tel:, mailto: or http: Contacts beside the SIP one:
	// the call follows the SIP one; only a request without any is refused.
	// libre hands its request handlers a const message it owns and keeps
	// until the handlers return; only the order of its Contact entries moves.
	if (!put_usable_contact_first(const_cast<struct sip_msg *>(msg))) {
		(void)sip_treply(nullptr, acc->sip, msg, 400, "Invalid Contact");
		return;
	}
	if (const struct sip_hdr *req = sip_msg_hdr(msg, SIP_HDR_REQUIRE)) {
		(void)sip_treplyf(nullptr, nullptr, acc->sip, msg, false, 420,
				  "Bad Extension",
				  "Unsupported: %r\r\nContent-Length: 0\r\n\r\n",
				  &req->val);
		return;
	}
	const OfferBody body = body_of(msg);
	if (body.kind == BodyKind::Unreadable) {
		(void)sip_treplyf(nullptr, nullptr, acc->sip, msg, false, 415,
				  "Unsupported Media Type",
				  "%sContent-Length: 0\r\n\r\n", ACCEPT_HEADER);
		return;
	}
	if (acc->calls.size() >= MAX_CALLS_PER_LINE) {
		(void)sip_treply(nullptr, acc->sip, msg, 486, "Busy Here");
		return;
	}
	Call *c = alloc_call(acc, true);
	if (!c) {
		(void)sip_treply(nullptr, acc->sip, msg, 500, "Server Internal Error");
		return;
	}
	if (body.kind == BodyKind::Sdp) {
		auto n = sdp_take_offer(c->sdp, body.sdp);
		if (!n.ok()) {
			(void)sip_treply(nullptr, acc->sip, msg, 488,
					 "Not Acceptable Here");
			free_call(c);
			return;
		}
		c->offer = n.value();
	}
	pl_strcpy_str(&msg->from.auri, c->peer_uri);
	pl_strcpy_str(&msg->from.dname, c->peer_name);

	const std::string contact = account_dialog_contact(*acc);
	const int err = sipsess_accept(&c->sess, acc->sess_sock, msg, 180,
				       "Ringing", contact.c_str(),
				       "application/sdp", nullptr,
				       account_session_auth, acc->cred, true,
				       on_offer, on_answer, on_established,
				       nullptr, on_refer, on_close, c, ALLOW);
	if (err) {
		(void)sip_treply(nullptr, acc->sip, msg, 500, "Server Internal Error");
		free_call(c);
		return;
	}
	c->state = CallState::Incoming;
	report_call(EV_CALL_INCOMING, c, c->peer_uri, c->peer_name);
}

// Searches every line. The pointer is good only until the call ends, so look it up again rather
// than keep it.
Call *call_find(const char *id)
{
	for (int i = 0; i < MAX_LINES; ++i) {
		Account *acc = line_account(i);
		if (!acc)
			continue;
		for (Call *c : acc->calls)
			if (c->id == id)
				return c;
	}
	return nullptr;
}

// Accepts a ringing call. EINVAL leaves the call untouched; with any other error it has already
// been reported closed and freed, so `c` must not be used again.
int call_answer(Call *c)
{
	if (c->state != CallState::Incoming)
		return EINVAL;
	struct mbuf *desc = nullptr;
	int err = 0;
	if (c->offer) {
		if (!apply_media(c, *c->offer)) {
			end_call(c, c->close_text);
			return EPROTO;
		}
		err = sdp_encode_answer(c->sdp, &desc);
	} else {
		err = sdp_encode_offer(c->sdp, &desc);  // the answer comes in the ACK
	}
	if (!err)
		err = sipsess_answer(c->sess, 200, "OK", desc, ALLOW);
	mem_deref(desc);
	if (err) {
		end_call(c, "Réponse impossible");
		return err;
	}
	// Not yet Established: that follows with the ACK in on_established, and until then
	// call_set_hold returns EINVAL.
	c->state = CallState::Answered;
	media_set_focus(c->media.get());
	report_call(EV_CALL_ESTABLISHED, c, c->peer_uri, media_summary(c));
	return 0;
}

// Also refuses a ringing call or cancels an outgoing one, because releasing the session sends what
// its state requires. `c` is dead afterwards.
void call_hangup(Call *c)
{
	end_call(c, CLOSED_TEXT);
}

void call_hangup_with(Call *c, const char *reason)
{
	end_call(c, reason ? reason : CLOSED_TEXT);
}

// A null `acc` ends the calls of all lines; otherwise the loop handles that line and stops after
// one turn.
void call_hangup_all(Account *acc, const char *reason)
{
	for (int i = 0; i < MAX_LINES; ++i) {
		Account *a = acc ? acc : line_account(i);
		if (!a)
			continue;
		// A copy, because end_call removes each call from a->calls and would upset a loop over the
		// original.
		const std::vector<Call *> calls = a->calls;
		for (Call *c : calls)
			end_call(c, reason ? reason : CLOSED_TEXT);
		if (acc)
			break;
	}
}

namespace {

int send_hold(Call *c, bool hold);

// Puts the call back as it was before a hold or resume the far end refused.
void restore_hold(Call *c, bool held)
{
	c->held = held;
	sdp_set_hold(c->sdp, held);
	if (c->media)
		media_set_hold(*c->media, held);
}

void report_hold_refused(Call *c, bool hold, const std::string &reason)
{
	report_call(EV_CALL_NOTICE, c, reason, hold ? "hold" : "resume");
}

void on_hold_answer(int err, const struct sip_msg *msg, void *arg)
{
	auto *c = static_cast<Call *>(arg);
	const bool wanted = c->held;
	const std::optional<bool> next = c->next_hold;
	c->next_hold.reset();
	if (msg && msg->scode < 300) {
		if (on_answer(msg, c) == 0 && next && *next != c->held)
			send_hold(c, *next);
		return;
	}
	char text[128];
	if (msg)
		re_snprintf(text, sizeof(text), "%u %r", msg->scode, &msg->reason);
	else
		re_snprintf(text, sizeof(text), "%m", err);
	// The dialog is gone at the far end, or nothing answers: the call is over.
	if (!msg || msg->scode == 408 || msg->scode == 481) {
		end_later(c, text);
		return;
	}
	restore_hold(c, !wanted);
	report_hold_refused(c, wanted, text);
}

int send_hold(Call *c, bool hold)
{
	const bool was_held = c->held;
	if (!hold && media_in_conference(*c->media))
		media_set_conference(*c->media, false);
	restore_hold(c, hold);
	struct mbuf *offer = nullptr;
	int err = sdp_encode_offer(c->sdp, &offer);
	if (!err)
		err = reinvite_send(c->reinvite, c->acc, sipsess_dialog(c->sess),
				    offer, on_hold_answer, c);
	mem_deref(offer);
	if (err) {
		restore_hold(c, was_held);
		char text[128];
		re_snprintf(text, sizeof(text), "%m", err);
		report_hold_refused(c, hold, text);
		return err;
	}
	if (!hold)
		media_set_focus(c->media.get());
	return 0;
}

}  // namespace

int call_set_hold(Call *c, bool hold)
{
	if (c->state != CallState::Established || !c->media) {
		// Before the ACK the dialog takes no re-INVITE; say so rather than
		// let the user believe the call is held.
		report_hold_refused(c, hold, NOT_CONFIRMED_TEXT);
		return EINVAL;
	}
	if (reinvite_pending(c->reinvite)) {
		c->next_hold = hold;  // sent once the one in flight is answered
		return 0;
	}
	return send_hold(c, hold);
}

bool call_is_held(const Call *c) { return c->held; }

bool call_is_established(const Call *c)
{
	return c->state == CallState::Established;
}

// Joins every established call of all lines; those still ringing or waiting for their ACK are left
// out.
void call_conference_all()
{
	for (int i = 0; i < MAX_LINES; ++i) {
		Account *acc = line_account(i);
		if (!acc)
			continue;
		for (Call *c : acc->calls) {
			if (c->state != CallState::Established || !c->media)
				continue;
			// Resume first, join second: call_set_hold(c, false) clears conference membership, so
			// the other order would take the call out again.
			if (c->held)
				call_set_hold(c, false);
			media_set_conference(*c->media, true);
		}
	}
}

int call_line(const Call *c) { return c->acc->slot; }
const std::string &call_id(const Call *c) { return c->id; }
MediaStream *call_media(Call *c) { return c->media.get(); }

}  // namespace vorovedu
