// Re-INVITEs of ours on an established dialog: the request, its one digest
// retry, the glare wait (491) and the ACK of a 2xx; the final outcome goes
// to the caller's handler, refusals included.
#include "reinvite.h"

#include "account.h"
#include "request_guard.h"

namespace vorovedu {

namespace {

constexpr uint32_t GLARE_WAIT_MS = 2000;

int send_contact(enum sip_transp tp, const struct sa *src, const struct sa *,
		 struct mbuf *mb, void *arg)
{
	auto *r = static_cast<Reinvite *>(arg);
	struct sip_contact contact;
	sip_contact_set(&contact, r->cuser.c_str(), src, tp);
	return mbuf_printf(mb, "%H", sip_contact_print, &contact);
}

int send_request(Reinvite &r);

// Copies handler and arg and drops the offer before calling out, so nothing in r is read once the
// handler runs.
void finish(Reinvite &r, int err, const struct sip_msg *msg)
{
	reinvite_h *h = r.handler;
	void *arg = r.arg;
	r.offer = static_cast<struct mbuf *>(mem_deref(r.offer));
	if (h)
		h(err, msg, arg);
}

void on_glare_wait(void *arg)
{
	auto &r = *static_cast<Reinvite *>(arg);
	if (const int err = send_request(r))
		finish(r, err, nullptr);
}

void on_response(int err, const struct sip_msg *msg, void *arg)
{
	auto &r = *static_cast<Reinvite *>(arg);
	if (err || !msg) {
		finish(r, err ? err : EPROTO, nullptr);
		return;
	}
	if (msg->scode < 200)
		return;
	// The dialog is updated first, so that the ACK goes to the Contact the 2xx gave; the ACK is a
	// request of its own and repeats the INVITE's CSeq number.
	if (msg->scode < 300) {
		(void)sip_dialog_update(r.dlg, msg);
		(void)sip_drequestf(nullptr, r.sip, false, "ACK", r.dlg,
				    msg->cseq.num, r.auth, send_contact, nullptr,
				    &r, "Content-Length: 0\r\n\r\n");
		finish(r, 0, msg);
		return;
	}
	// Once authenticated is set, a second 407 falls through to finish and reaches the handler as
	// the refusal; so does the first challenge when the retry can't be sent.
	if ((msg->scode == 401 || msg->scode == 407) && !r.authenticated &&
	    !sip_auth_authenticate(r.auth, msg)) {
		r.authenticated = true;
		if (!send_request(r))
			return;
	}
	// The offer is kept, and the running timer keeps reinvite_pending true until the resend.
	if (msg->scode == 491) {
		tmr_start(&r.retry_tmr, GLARE_WAIT_MS, on_glare_wait, &r);
		return;
	}
	finish(r, 0, msg);
}

// Reads the offer without moving its pos, so a resend carries the same bytes.
int send_request(Reinvite &r)
{
	const size_t len = mbuf_get_left(r.offer);
	return sip_drequestf(&r.req, r.sip, true, "INVITE", r.dlg, 0, r.auth,
			     send_contact, on_response, &r,
			     "%sContent-Type: application/sdp\r\n"
			     "Content-Length: %zu\r\n\r\n%b",
			     ALLOW_HEADER, len, mbuf_buf(r.offer), len);
}

}  // namespace

int reinvite_send(Reinvite &r, Account *acc, struct sip_dialog *dlg,
		  struct mbuf *offer, reinvite_h *handler, void *arg)
{
	if (reinvite_pending(r))
		return EBUSY;
	if (!r.auth) {
		const int err = sip_auth_alloc(&r.auth, account_session_auth,
					       acc->cred, true);
		if (err)
			return err;
	}
	r.sip = acc->sip;
	r.dlg = dlg;
	r.cuser = account_dialog_contact(*acc);
	r.handler = handler;
	r.arg = arg;
	r.authenticated = false;
	// A reference of our own keeps the offer for resends after the caller has returned; the rewind
	// moves pos for the caller too, as the buffer is shared.
	r.offer = static_cast<struct mbuf *>(mem_ref(offer));
	r.offer->pos = 0;
	const int err = send_request(r);
	// This failure is told by the return value alone; the handler is not called.
	if (err)
		r.offer = static_cast<struct mbuf *>(mem_deref(r.offer));
	return err;
}

bool reinvite_pending(const Reinvite &r)
{
	return r.req || tmr_isrunning(&r.retry_tmr);
}

void reinvite_release(Reinvite &r)
{
	// The timer holds a bare pointer to r, so it must be stopped before r goes away.
	tmr_cancel(&r.retry_tmr);
	r.req = static_cast<struct sip_request *>(mem_deref(r.req));
	r.offer = static_cast<struct mbuf *>(mem_deref(r.offer));
	r.auth = static_cast<struct sip_auth *>(mem_deref(r.auth));
	r.handler = nullptr;
}

}  // namespace vorovedu
