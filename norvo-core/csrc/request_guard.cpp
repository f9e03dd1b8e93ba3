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
	return pl_isset(&msg->callid) && pl_isset(&msg->cseq.met) &&
	       pl_isset(&msg->from.auri) && pl_isset(&msg->to.auri);
}

bool from_line_proxy(const struct sa *proxy, const struct sip_msg *msg)
{
	return proxy && sa_isset(proxy, SA_ALL) && msg->tp == SIP_TRANSP_TLS &&
	       sa_cmp(proxy, &msg->src, SA_ALL);
}

bool has_usable_contact(const struct sip_msg *msg)
{
	const struct sip_hdr *hdr = sip_msg_hdr(msg, SIP_HDR_CONTACT);
	struct sip_addr addr;
	if (!hdr || sip_addr_decode(&addr, &hdr->val))
		return false;
	return (!pl_strcasecmp(&addr.uri.scheme, "sip") ||
		!pl_strcasecmp(&addr.uri.scheme, "sips")) &&
	       pl_isset(&addr.uri.host);
}

bool refuse_stray_request(struct sip *sip, const struct sa *proxy,
			  const struct sip_msg *msg)
{
	if (pl_isset(&msg->to.tag) || !pl_strcmp(&msg->met, "ACK") ||
	    !pl_strcmp(&msg->met, "CANCEL"))
		return false;  // the dialog and transaction layers match these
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
