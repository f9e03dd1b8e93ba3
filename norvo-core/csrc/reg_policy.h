// Rules of a line's registration that do not need the network: when to try
// again after a failure, how long the registrar really granted, and the
// line's stable instance identifier.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sip_msg;

namespace vorovedu {

// Milliseconds to wait before the next attempt after `failures` failures in a
// row (1 for the first): about 5, 10, 20, 40 s, then every 60 s, spread by
// ±20 % so that a provider's phones do not all come back at once. `unit` is a
// random number in [0, 1).
uint64_t retry_delay_ms(unsigned failures, double unit);

// The wait a failure response asks for (Retry-After, in seconds, at most one
// hour), 0 when it names none.
uint32_t retry_after_s(const struct sip_msg *msg);

// The expiry the registrar granted in a 2xx to REGISTER: the `expires` of the
// Contact that is ours (same user part and instance, or same user part when
// the registrar rewrote the rest), else the Expires header, else `asked`.
uint32_t granted_expiry(const struct sip_msg *msg, std::string_view cuser,
			std::string_view instance, uint32_t asked);

// "urn:uuid:…" made from the machine's identifier and the line's address of
// record: the same on every start, different for each line and machine.
std::string instance_urn(std::string_view machine_id, std::string_view aor);

// This machine's identifier (/etc/machine-id, then D-Bus's copy, then the
// host name).
std::string machine_id();

}  // namespace vorovedu
