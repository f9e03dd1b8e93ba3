// The target of a REFER we receive, read from its Refer-To value. Pure text
// work, no libre state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorovedu {

struct ReferTarget {
	std::string uri;       // what we dial: sip:/sips: user@host of the line's domain
	std::string replaces;  // the Replaces header to send (attended transfer), or ""
};

// Accepts `<sip:user@host?Replaces=...>` (also sips:, a display name before
// the angle brackets, or no brackets) whose host is the line's domain, and a
// dialable number (tel: URI or bare) completed to that domain. Parameters
// and headers other than Replaces are dropped. Anything else: nullopt.
std::optional<ReferTarget> parse_refer_target(std::string_view refer_to,
					      std::string_view domain);

}  // namespace vorovedu
