// Checks made on a request before the line acts on it: where it came from,
// whether it carries the headers every request needs, and, for an INVITE, a
// Contact we can reach. Engine thread only.
#pragma once

#include "re_include.h"

namespace vorovedu {

// What the phone accepts, as its Allow and Accept headers say: the methods it
// handles (OPTIONS out of dialog, NOTIFY of its own transfers, REFER inside a
// call) and SDP bodies.
// It supports no option tag (no 100rel, timer, replaces or norefersub), so it
// sends no Supported header.
inline constexpr char ALLOW_HEADER[] =
	"Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER\r\n";
inline constexpr char ACCEPT_HEADER[] = "Accept: application/sdp\r\n";

// Via, From, To, Call-ID, CSeq and Max-Forwards are all present.
bool has_required_headers(const struct sip_msg *msg);

// The request came over the connection the line registered through: its
// source is the registrar's address (set once a registration answer came).
bool from_line_proxy(const struct sa *proxy, const struct sip_msg *msg);

// The first Contact that is a sip: or sips: URI with a host, among every
// Contact value (gateways list tel:, mailto: or http: ones beside it); null
// when there is none.
const struct sip_hdr *usable_contact(const struct sip_msg *msg);
bool has_usable_contact(const struct sip_msg *msg);

// Makes the usable Contact the one libre's dialog layer reads (the first of
// the message's Contact headers), so the dialog's remote target is that SIP
// URI; false, and the message unchanged, when there is none.
bool put_usable_contact_first(struct sip_msg *msg);

// A request outside a dialog that the line must not take: answered 400
// (headers missing) or 403 (not from the line's proxy, or a REFER: we are
// transferred only inside a call) and true; false
// when the request may go on to the listeners.
bool refuse_stray_request(struct sip *sip, const struct sa *proxy,
			  const struct sip_msg *msg);

}  // namespace vorovedu
