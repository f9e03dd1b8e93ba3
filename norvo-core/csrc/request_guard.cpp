/*
 * Judges a SIP message by its source, its headers and its Contact values. refuse_stray_request
 * runs the source check and then the header check, and answers a failing request itself. The
 * Contact functions share one search, usable_contact, and put_usable_contact_first reorders the
 * message's header table by its result. No state is kept between calls.
 */
#include "request_guard.h"

namespace vorovedu {

bool has_required_headers(const struct sip_msg *msg)
{
	const enum sip_hdrid needed[] = {
		SIP_HDR_VIA, SIP_HDR_FROM, SIP_HDR_TO, SIP_HDR_CALL_ID,
		SIP_HDR_CSEQ, SIP_HDR_MAX_FORWARDS,
	};
	for (enum sip_hdrid id : needed)
		if (!sip_msg_hdr(msg, id))
			return false;
	// A header can be present and still be empty, so the parsed values are checked too.
	return pl_isset(&msg->callid) && pl_isset(&msg->cseq.met) &&
	       pl_isset(&msg->from.auri) && pl_isset(&msg->to.auri);
}

bool from_line_proxy(const struct sa *proxy, const struct sip_msg *msg)
{
	// SA_ALL compares the port as well: the proxy's address with another source port does not
	// match.
	return proxy && sa_isset(proxy, SA_ALL) && msg->tp == SIP_TRANSP_TLS &&
	       sa_cmp(proxy, &msg->src, SA_ALL);
}

namespace {

bool is_sip_contact(const struct sip_hdr *hdr)
{
	struct sip_addr addr;
	if (sip_addr_decode(&addr, &hdr->val))
		return false;
	return (!pl_strcasecmp(&addr.uri.scheme, "sip") ||
		!pl_strcasecmp(&addr.uri.scheme, "sips")) &&
	       pl_isset(&addr.uri.host);
}

bool find_sip_contact(const struct sip_hdr *hdr, const struct sip_msg *,
		      void *)
{
	return is_sip_contact(hdr);
}

}  // namespace

const struct sip_hdr *usable_contact(const struct sip_msg *msg)
{
	return sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, find_sip_contact,
				 nullptr);
}

bool has_usable_contact(const struct sip_msg *msg)
{
	return usable_contact(msg) != nullptr;
}

bool put_usable_contact_first(struct sip_msg *msg)
{
	const struct sip_hdr *found = usable_contact(msg);
	if (!found)
		return false;
	// libre's dialog takes the first Contact in the header table as the
	// remote target: the usable one moves to the front of its bucket.
	auto *hdr = const_cast<struct sip_hdr *>(found);
	struct list *bucket = hash_list(msg->hdrht, SIP_HDR_CONTACT);
	// Contacts tel: then sip: become sip: then tel:. The entry must leave the list before it can
	// be put in front.
	if (list_head(bucket) != &hdr->he) {
		list_unlink(&hdr->he);
		list_prepend(bucket, &hdr->he, hdr);
	}
	return true;
}

bool refuse_stray_request(struct sip *sip, const struct sa *proxy,
			  const struct sip_msg *msg)
{
	// SIP has no response to an ACK, so it leaves before any reply below.
	if (pl_isset(&msg->to.tag) || !pl_strcmp(&msg->met, "ACK") ||
	    !pl_strcmp(&msg->met, "CANCEL"))
		return false;  // the dialog and transaction layers match these
	// Source comes before headers: a request from elsewhere without Max-Forwards gets 403, not
	// 400.
	if (!from_line_proxy(proxy, msg) || !pl_strcmp(&msg->met, "REFER")) {
		(void)sip_treply(nullptr, sip, msg, 403, "Forbidden");
		return true;
	}
	if (!has_required_headers(msg)) {
		(void)sip_treply(nullptr, sip, msg, 400, "Missing Header");
		return true;
	}
	return false;
}

}  // namespace vorovedu
