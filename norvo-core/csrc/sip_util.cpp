/*
 * Small character tests build up to checks for hosts, ports and user parts, and those checks guard
 * the functions that assemble URIs. parse_proxy takes a proxy text apart and rebuilds it from the
 * checked pieces, and route_from_domain sends a domain down the same path; complete_target turns
 * dialled text into a URI. Nothing here keeps state: the string_view pieces point into the
 * caller's text, while the results are owned strings. Bad input comes back as false or nullopt,
 * except in the two percent-encoders, which take any byte.
 */
#include "sip_util.h"

#include <algorithm>
#include <cctype>

namespace vorovedu {

namespace {

bool is_alnum(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
	       (c >= '0' && c <= '9');
}

bool is_hex(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
	       (c >= 'A' && c <= 'F');
}

bool in(char c, std::string_view set)
{
	// A literal turned into a string_view leaves out its terminating NUL, so a NUL byte in the
	// input belongs to no set.
	return set.find(c) != std::string_view::npos;
}

// RFC 3261 "unreserved": alphanum and mark.
bool is_unreserved(char c)
{
	return is_alnum(c) || in(c, "-_.!~*'()");
}

// Characters that may stand in a URI outside quoted parts: no space, no
// quote, no angle bracket, no backslash, nothing outside printable ASCII.
bool is_uri_char(char c)
{
	return is_unreserved(c) || in(c, "%;/?:@&=+$,[]");
}

bool all_of(std::string_view s, bool (*pred)(char))
{
	// True for empty text, so callers test the length themselves: is_ha1_hex wants 32, the URI
	// functions refuse empty text first.
	for (char c : s)
		if (!pred(c))
			return false;
	return true;
}

bool equals_nocase(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	// tolower is undefined for most negative values, hence the casts: where char is signed, bytes
	// from 0x80 up are negative.
	for (size_t i = 0; i < a.size(); ++i)
		if (std::tolower(static_cast<unsigned char>(a[i])) !=
		    std::tolower(static_cast<unsigned char>(b[i])))
			return false;
	return true;
}

bool starts_nocase(std::string_view s, std::string_view prefix)
{
	return s.size() >= prefix.size() &&
	       equals_nocase(s.substr(0, prefix.size()), prefix);
}

bool is_ipv4(std::string_view s)
{
	int parts = 0;
	size_t i = 0;
	while (i <= s.size()) {
		size_t j = s.find('.', i);
		if (j == std::string_view::npos)
			j = s.size();
		std::string_view p = s.substr(i, j - i);
		if (p.empty() || p.size() > 3)
			return false;
		int v = 0;
		for (char c : p) {
			if (c < '0' || c > '9')
				return false;
			v = v * 10 + (c - '0');
		}
		if (v > 255)
			return false;
		++parts;
		i = j + 1;
	}
	return parts == 4;
}

bool is_hostname(std::string_view s)
{
	if (s.empty() || s.size() > 253)
		return false;
	size_t i = 0;
	while (i <= s.size()) {
		size_t j = s.find('.', i);
		if (j == std::string_view::npos)
			j = s.size();
		std::string_view label = s.substr(i, j - i);
		if (label.empty())
			return j == s.size() && i > 0;  // one trailing dot
		if (label.size() > 63 || label.front() == '-' ||
		    label.back() == '-')
			return false;
		for (char c : label)
			if (!is_alnum(c) && c != '-')
				return false;
		i = j + 1;
	}
	return true;
}

bool is_ipv6_ref(std::string_view s)
{
	if (s.size() < 4 || s.front() != '[' || s.back() != ']')
		return false;
	for (char c : s.substr(1, s.size() - 2))
		if (!is_hex(c) && c != ':' && c != '.')
			return false;
	return true;
}

bool is_host(std::string_view h)
{
	return is_ipv4(h) || is_ipv6_ref(h) || is_hostname(h);
}

// Splits "host[:port]" (host possibly "[v6]"); false on a bad port.
bool split_host_port(std::string_view s, std::string_view &host)
{
	size_t colon = std::string_view::npos;
	// A bracketed address holds colons itself, so the port's colon is accepted only right after
	// the ']'. "[::1]:5061" gives the host "[::1]", brackets kept.
	if (!s.empty() && s.front() == '[') {
		size_t close = s.find(']');
		if (close == std::string_view::npos)
			return false;
		if (close + 1 < s.size()) {
			if (s[close + 1] != ':')
				return false;
			colon = close + 1;
		}
	} else {
		colon = s.find(':');
	}
	host = s.substr(0, colon);
	if (colon == std::string_view::npos)
		return true;
	std::string_view port = s.substr(colon + 1);
	// Five digits keep v at 99999 or below, so it cannot overflow before the range test. Port 0 is
	// refused, which leaves 0 free to mean "none written" in ProxyRoute.
	if (port.empty() || port.size() > 5)
		return false;
	long v = 0;
	for (char c : port) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + (c - '0');
	}
	return v > 0 && v <= 65535;
}

const char HEX[] = "0123456789ABCDEF";

void append_escaped(std::string &out, char c)
{
	// The shift needs an unsigned value: 0xE9 gives the indexes 14 and 9, so "%E9", while a
	// negative char would index outside HEX.
	const auto b = static_cast<unsigned char>(c);
	out += '%';
	out += HEX[b >> 4];
	out += HEX[b & 15];
}

}  // namespace

bool is_ha1_hex(std::string_view s)
{
	return s.size() == 32 && all_of(s, is_hex);
}

std::optional<std::string> escape_display_name(std::string_view s)
{
	std::string out;
	out.reserve(s.size());
	for (char c : s) {
		const auto b = static_cast<unsigned char>(c);
		// Bytes from 0x80 up pass, so UTF-8 names go through unchanged.
		if (b < 0x20 || b == 0x7f)
			return std::nullopt;
		if (c == '"' || c == '\\')
			out += '\\';
		out += c;
	}
	return out;
}

bool is_sip_user(std::string_view s)
{
	if (s.empty())
		return false;
	for (size_t i = 0; i < s.size(); ++i) {
		const char c = s[i];
		if (c == '%') {
			// Both digits must lie inside the text: "%41" has size 3 and passes this bound at i =
			// 0, "%4" does not.
			if (i + 2 >= s.size() || !is_hex(s[i + 1]) ||
			    !is_hex(s[i + 2]))
				return false;
			i += 2;
		} else if (!is_unreserved(c) && !in(c, "&=+$,;?/")) {
			return false;
		}
	}
	return true;
}

bool is_host_port(std::string_view s)
{
	std::string_view host;
	return split_host_port(s, host) && is_host(host);
}

std::string escape_uri_user(std::string_view s)
{
	std::string out;
	// '%' is not among the kept characters and becomes "%25", so this takes raw text; a second
	// pass would escape it twice.
	for (char c : s) {
		if (is_unreserved(c) || in(c, "&=+$,;?/"))
			out += c;
		else
			append_escaped(out, c);
	}
	return out;
}

std::string escape_uri_header(std::string_view s)
{
	std::string out;
	// ';' and '=' are not kept: "id;to-tag=x" becomes "id%3Bto-tag%3Dx" and stays one header
	// value.
	for (char c : s) {
		if (is_unreserved(c) || in(c, "[]/?:+$"))
			out += c;
		else
			append_escaped(out, c);
	}
	return out;
}

std::optional<ProxyRoute> parse_proxy(std::string_view proxy)
{
	if (proxy.empty() || !all_of(proxy, is_uri_char))
		return std::nullopt;
	std::string_view rest = proxy;
	// Either scheme is dropped, and text without one is taken too, because the URI is rebuilt
	// below with "sip:" and transport=tls.
	if (starts_nocase(rest, "sips:"))
		rest.remove_prefix(5);
	else if (starts_nocase(rest, "sip:"))
		rest.remove_prefix(4);
	if (rest.find('?') != std::string_view::npos)
		return std::nullopt;

	const size_t semi = rest.find(';');
	std::string_view hostport = rest.substr(0, semi);
	std::string_view params =
		semi == std::string_view::npos ? "" : rest.substr(semi);
	// A user part has to be valid but is not carried into the route: "sip:bob@pbx:5061;lr" ends as
	// "sip:pbx:5061;transport=tls".
	const size_t at = hostport.rfind('@');
	if (at != std::string_view::npos) {
		if (!is_sip_user(hostport.substr(0, at)))
			return std::nullopt;
		hostport.remove_prefix(at + 1);
	}
	std::string_view host;
	if (!split_host_port(hostport, host) || !is_host(host))
		return std::nullopt;

	// Keep the parameters but ";lr" (the Route header adds it) and the
	// transport, which is always TLS here.
	std::string kept;
	// Each round starts with params at a ';'. ";lr;transport=TLS;x=1" leaves ";x=1", empty pieces
	// from ";;" vanish, and any other transport refuses the whole proxy.
	while (!params.empty()) {
		params.remove_prefix(1);
		const size_t end = params.find(';');
		std::string_view p = params.substr(0, end);
		params = end == std::string_view::npos ? "" : params.substr(end);
		if (p.empty() || equals_nocase(p, "lr"))
			continue;
		if (starts_nocase(p, "transport=")) {
			if (!equals_nocase(p.substr(10), "tls"))
				return std::nullopt;
			continue;
		}
		kept += ';';
		kept += p;
	}

	ProxyRoute r;
	r.uri = "sip:" + std::string(hostport) + ";transport=tls" + kept;
	// is_host has passed, so host is not empty and front() is valid. The stored host loses the
	// brackets that the URI keeps.
	r.host_is_ip = host.front() == '[' || is_ipv4(host);
	r.host = host.front() == '['
			 ? std::string(host.substr(1, host.size() - 2))
			 : std::string(host);
	// split_host_port has checked the digits and the range.
	for (char c : hostport.substr(std::min(hostport.size(), host.size() + 1)))
		r.port = static_cast<uint16_t>(r.port * 10 + (c - '0'));
	return r;
}

std::optional<ProxyRoute> route_from_domain(std::string_view domain)
{
	// parse_proxy alone would also take a scheme, a user part or parameters; this check first
	// holds a domain to host and port.
	if (!is_host_port(domain))
		return std::nullopt;
	return parse_proxy(std::string("sip:") + std::string(domain));
}

std::optional<std::string> complete_target(std::string_view target,
					   std::string_view domain)
{
	if (target.empty())
		return std::nullopt;
	if (starts_nocase(target, "sip:") || starts_nocase(target, "sips:")) {
		const size_t colon = target.find(':');
		std::string_view rest = target.substr(colon + 1);
		// The URI is kept byte for byte, scheme case included. A blind transfer puts it between
		// angle brackets, which is_uri_char excludes.
		if (rest.empty() || !all_of(rest, is_uri_char))
			return std::nullopt;
		return std::string(target);
	}
	std::string_view user = target;
	std::string_view host = domain;
	// The last '@' divides: "a@b@host" has the user "a@b", escaped below to "a%40b".
	const size_t at = target.rfind('@');
	if (at != std::string_view::npos) {
		user = target.substr(0, at);
		host = target.substr(at + 1);
	}
	if (user.empty() || !is_host_port(host))
		return std::nullopt;
	// escape_uri_user would turn a control byte into %XX, so the refusal has to come before it.
	for (char c : user) {
		const auto b = static_cast<unsigned char>(c);
		if (b < 0x20 || b == 0x7f)
			return std::nullopt;
	}
	return "sip:" + escape_uri_user(user) + "@" + std::string(host);
}

}  // namespace vorovedu
