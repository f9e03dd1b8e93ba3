// Text checks and escaping for everything that goes into a SIP message.
// Provisioned values (user, domain, proxy, display name) and dialled targets
// pass through here before they reach a header, so that no value can change
// the message's structure: what cannot be escaped is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorovedu {

// Exactly 32 hexadecimal digits (an MD5 HA1).
bool is_ha1_hex(std::string_view s);

// The inside of a quoted display name: backslash and double quote escaped.
// Refused (nullopt) when the text holds a line break or another control byte.
std::optional<std::string> escape_display_name(std::string_view s);

// A SIP user part as it may stand in a URI (unreserved, user-unreserved and
// %XX escapes), not empty.
bool is_sip_user(std::string_view s);

// A host name, IPv4 address or bracketed IPv6 address, optionally ":port".
bool is_host_port(std::string_view s);

// Percent-encodes the bytes a URI user part cannot hold as they are.
std::string escape_uri_user(std::string_view s);

// Percent-encodes a value for a URI header (e.g. "?Replaces=..."): everything
// but unreserved characters and the hnv-unreserved set is escaped.
std::string escape_uri_header(std::string_view s);

// The outbound proxy as a Route: `uri` is the bare URI (no angle brackets, no
// ";lr"), forced to TLS; `host` is the name or address the server certificate
// must match; `port` the one written in the URI (0 when none is). Refused
// when the text is not a SIP URI or asks for another transport than TLS.
struct ProxyRoute {
	std::string uri;
	std::string host;
	bool host_is_ip = false;
	uint16_t port = 0;
};
std::optional<ProxyRoute> parse_proxy(std::string_view proxy);

// The server a line talks to when it has no outbound proxy: its domain.
std::optional<ProxyRoute> route_from_domain(std::string_view domain);

// A dialled target as a SIP URI: a bare number or name becomes a user in the
// line's domain, "user@host" gains the scheme, a SIP URI is kept. Refused when
// it could not stand in a Request-URI and To header.
std::optional<std::string> complete_target(std::string_view target,
					   std::string_view domain);

}  // namespace vorovedu
