/*
 * Turns the text of a received Refer-To into the URI to dial and the Replaces value to send with
 * it. The angle brackets go first, then the part after '?', which replaces_of searches and
 * unescape decodes. What is left is read as a sip: or sips: URI on the line's own host, or as a
 * number. Both ways end in complete_target, and a step that fails gives nullopt rather than a
 * partial target.
 */
#include "refer_target.h"

#include <algorithm>
#include <cctype>

#include "sip_util.h"

namespace vorovedu {

namespace {

bool same_nocase(std::string_view a, std::string_view b)
{
	return a.size() == b.size() &&
	       std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
		       return std::tolower(static_cast<unsigned char>(x)) ==
			      std::tolower(static_cast<unsigned char>(y));
	       });
}

std::string_view host_of(std::string_view hostport)
{
	// The colons inside an IPv6 literal are not port separators: "[::1]:5061" gives "[::1]".
	// Without a closing bracket, npos + 1 wraps to 0 and the result is empty.
	if (!hostport.empty() && hostport.front() == '[')
		return hostport.substr(0, hostport.find(']') + 1);
	return hostport.substr(0, hostport.find(':'));
}

// A number as people dial it: digits with an optional leading +, visual
// separators removed. "" when it is not one.
std::string dialable_number(std::string_view s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); ++i) {
		const char c = s[i];
		if (std::isdigit(static_cast<unsigned char>(c)))
			out += c;
		else if (c == '+' && i == 0)
			out += c;
		else if (c != '-' && c != '.' && c != '(' && c != ')' && c != ' ')
			return {};
	}
	// A lone "+" has no digits and gives "". For an empty out, out[0] is the terminating NUL,
	// which std::string allows.
	return out.size() > (out[0] == '+' ? 1u : 0u) ? out : std::string{};
}

int hex_value(char c)
{
	if (std::isdigit(static_cast<unsigned char>(c)))
		return c - '0';
	c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent-decoded header value; nullopt for a broken escape or a control
// character, which must never reach a header we send.
std::optional<std::string> unescape(std::string_view s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); ++i) {
		char c = s[i];
		if (c == '%') {
			if (i + 2 >= s.size())
				return std::nullopt;
			const int hi = hex_value(s[i + 1]);
			const int lo = hex_value(s[i + 2]);
			if (hi < 0 || lo < 0)
				return std::nullopt;
			c = static_cast<char>(hi * 16 + lo);
			i += 2;
		}
		// Checked after decoding, so "%0D" is refused just like a raw carriage return, while "%40"
		// (4 * 16 + 0 = 64) becomes '@'.
		const auto b = static_cast<unsigned char>(c);
		if (b < 0x20 || b == 0x7f)
			return std::nullopt;
		out += c;
	}
	return out;
}

// The Replaces value among the URI's headers ("" when there is none).
std::optional<std::string> replaces_of(std::string_view headers)
{
	while (!headers.empty()) {
		const size_t amp = headers.find('&');
		const std::string_view h = headers.substr(0, amp);
		const size_t eq = h.find('=');
		if (eq != std::string_view::npos && same_nocase(h.substr(0, eq), "Replaces"))
			return unescape(h.substr(eq + 1));
		headers = amp == std::string_view::npos ? std::string_view{}
							: headers.substr(amp + 1);
	}
	return std::string{};
}

}  // namespace

std::optional<ReferTarget> parse_refer_target(std::string_view refer_to,
					      std::string_view domain)
{
	std::string_view v = refer_to;
	if (const size_t lt = v.find('<'); lt != std::string_view::npos) {
		const size_t gt = v.find('>', lt);
		if (gt == std::string_view::npos)
			return std::nullopt;
		v = v.substr(lt + 1, gt - lt - 1);
	}
	while (!v.empty() && v.front() == ' ')
		v.remove_prefix(1);
	while (!v.empty() && v.back() == ' ')
		v.remove_suffix(1);

	std::string_view headers;
	if (const size_t q = v.find('?'); q != std::string_view::npos) {
		headers = v.substr(q + 1);
		v = v.substr(0, q);
	}
	// A Replaces that cannot be decoded rejects the whole target; an absent one is an empty string
	// and goes on.
	auto replaces = replaces_of(headers);
	if (!replaces)
		return std::nullopt;

	const size_t colon = v.find(':');
	const std::string_view scheme = colon == std::string_view::npos ? "" : v.substr(0, colon);
	std::optional<std::string> uri;
	if (same_nocase(scheme, "sip") || same_nocase(scheme, "sips")) {
		std::string_view rest = v.substr(colon + 1);
		rest = rest.substr(0, rest.find(';'));
		const size_t at = rest.rfind('@');
		// The user part must not be empty, and the hosts are compared without port or case.
		if (at == std::string_view::npos || at == 0 ||
		    !same_nocase(host_of(rest.substr(at + 1)), host_of(domain)))
			return std::nullopt;
		uri = complete_target(std::string(scheme) + ":" + std::string(rest), domain);
	} else {
		// For "tel:0123;ext=4" the count is 8 - 3 - 1 = 4, giving "0123"; without ';' it becomes
		// huge and substr stops at the end. Another scheme gives an empty number and so nullopt.
		const std::string_view number =
			same_nocase(scheme, "tel") ? v.substr(colon + 1, v.find(';') - colon - 1)
			: scheme.empty()	   ? v
						   : std::string_view{};
		const std::string dial = dialable_number(number);
		if (!dial.empty())
			uri = complete_target(dial, domain);
	}
	if (!uri)
		return std::nullopt;
	return ReferTarget{*uri, *replaces};
}

}  // namespace vorovedu
