// Server certificate verification for one line's TLS context. libre's SIP
// transport never checks the server's certificate; the checks are therefore
// set on the OpenSSL context every connection of the line is made from: the
// chain must lead to the CA file, the certificate must name the server the
// line connects to, and the server is told that name (SNI).
#pragma once

#include <string>

struct tls;

namespace vorovedu {

// Makes *tlsp, a client TLS context for connections to `host` (a DNS name, or
// an IP address when host_is_ip). 0 or an errno; *ca_loaded tells whether the
// CA file gave any trust anchor (when it did not, every handshake fails).
int tls_policy_alloc(struct tls **tlsp, const std::string &ca_file,
		     const std::string &host, bool host_is_ip, bool *ca_loaded);

// Why the last handshake on this context refused the server ("" when none
// did). Cleared when a new handshake starts.
std::string tls_policy_error(struct tls *tls);

}  // namespace vorovedu
