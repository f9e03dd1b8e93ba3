/*
 * Turns a watched extension's ringing dialog into an INVITE that takes over the call. pickup_call
 * finds the ringing entry and the line, has pickup_request check the dialog's fields and build the
 * target and Replaces value, then places the call and marks it with the number. pickup_on_end
 * later relies on that mark to tell a refused pickup from other calls.
 */
#include "pickup.h"

#include <cctype>
#include <cerrno>

#include "account.h"
#include "call.h"
#include "call_state.h"
#include "engine.h"
#include "presence.h"

namespace vorovedu {

namespace {

// Call-IDs and tags are SIP words: printable, no separators a header uses.
bool is_header_word(std::string_view s)
{
	if (s.empty())
		return false;
	for (char ch : s) {
		const auto c = static_cast<unsigned char>(ch);
		if (c <= 0x20 || c >= 0x7F || ch == ';' || ch == ',' || ch == '"' ||
		    ch == '<' || ch == '>' || ch == '=')
			return false;
	}
	return true;
}

// Unlike a header word, a URI may hold ';' and '=', so "sip:12@host;transport=tcp" passes; the
// scheme must be lowercase.
bool is_plain_sip_uri(std::string_view s)
{
	if (s.rfind("sip:", 0) != 0 && s.rfind("sips:", 0) != 0)
		return false;
	for (char ch : s) {
		const auto c = static_cast<unsigned char>(ch);
		if (c <= 0x20 || c >= 0x7F || ch == '<' || ch == '>' || ch == '"')
			return false;
	}
	return true;
}

}  // namespace

std::optional<PickupRequest> pickup_request(const DialogEntry &d)
{
	// These go unquoted into the Replaces line, where a ';' would start another parameter and a
	// line break another header.
	if (!is_header_word(d.call_id) || !is_header_word(d.local_tag) ||
	    !is_header_word(d.remote_tag))
		return std::nullopt;
	const std::string &uri = is_plain_sip_uri(d.remote_target) ? d.remote_target
								    : d.remote_identity;
	if (!is_plain_sip_uri(uri))
		return std::nullopt;
	// Named from the caller's side: its own tag is the colleague's remote tag.
	return PickupRequest{uri, d.call_id + ";to-tag=" + d.remote_tag +
					  ";from-tag=" + d.local_tag + ";early-only"};
}

int pickup_call(std::string_view number)
{
	const std::string shown(number.substr(0, 64));
	const DialogEntry *ringing = presence_ringing(number);
	Account *acc = presence_line();
	if (!ringing || !acc) {
		report_log(active_line(), "Interception impossible : le poste %s ne sonne pas",
			   shown.c_str());
		return ENOENT;
	}
	auto req = pickup_request(*ringing);
	if (!req) {
		report_log(acc->slot, "Interception impossible : l'appel du poste %s n'est pas identifié",
			   shown.c_str());
		return EINVAL;
	}
	Call *placed = nullptr;
	const int err = call_connect(acc, req->uri, "Replaces: " + req->replaces + "\r\n", &placed);
	if (err) {
		report_log(acc->slot, "Interception impossible (%d)", err);
		return err;
	}
	// Set only once call_connect has succeeded; pickup_on_end ignores calls without it.
	placed->picked_up = shown;
	return 0;
}

void pickup_on_end(const Call *c, const std::string &text)
{
	if (c->picked_up.empty() || c->state == CallState::Established)
		return;
	// "486 Busy Here" matches; "486 " without a reason, or text without a leading code, does not.
	const bool refused = text.size() > 4 && text[0] >= '3' && text[0] <= '6' &&
			     std::isdigit(static_cast<unsigned char>(text[1])) &&
			     std::isdigit(static_cast<unsigned char>(text[2])) && text[3] == ' ';
	if (refused)
		report_log(c->acc->slot, "Interception impossible : l'appelant du poste %s a refusé (%s)",
			   c->picked_up.c_str(), text.c_str());
}

}  // namespace vorovedu
