// Our own re-INVITEs (hold and resume), sent on the call's session dialog
// rather than through libre's session, which drops most refusals without a
// word. Every final outcome reaches the handler once. Engine thread only.
#pragma once

#include <string>

#include "re_include.h"

namespace vorovedu {

struct Account;

// The final answer to a re-INVITE: `msg` is the response (a 2xx, or the
// refusal) or null with `err` set (timeout, transport failure).
using reinvite_h = void(int err, const struct sip_msg *msg, void *arg);

struct Reinvite {
	struct sip_request *req = nullptr;
	struct sip_auth *auth = nullptr;
	struct mbuf *offer = nullptr;
	struct sip_dialog *dlg = nullptr;
	struct sip *sip = nullptr;
	std::string cuser;  // the dialog's Contact user (or whole URI)
	struct tmr retry_tmr {};  // glare (491): sent again a little later
	bool authenticated = false;
	reinvite_h *handler = nullptr;
	void *arg = nullptr;
};

// Sends the offer on the dialog; a 2xx is acknowledged here. 0 or an errno
// (EBUSY while a previous one has no final answer yet).
int reinvite_send(Reinvite &r, Account *acc, struct sip_dialog *dlg,
		  struct mbuf *offer, reinvite_h *handler, void *arg);
bool reinvite_pending(const Reinvite &r);
// Forgets a pending re-INVITE (the call goes): its handler is never called.
void reinvite_release(Reinvite &r);

}  // namespace vorovedu
