// Turns what the user pasted (a provider link, an HTTP(S) address, a bare
// provisioning code or the XML document itself) into the phone's SIP lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "provisioning/sip_account.h"

namespace norvo {

// Resolves the pasted text, fetching the document when needed (one blocking
// HTTPS GET, at most 10 s to connect and 30 s in all). At least one line, or a
// French message.
Result<std::vector<SipAccount>> fetch_and_parse_all(std::string_view pasted);

// The address fetch_and_parse_all requests for a trimmed, non-XML text.
std::string provisioning_fetch_address(std::string_view trimmed);

// Parses a line-oriented provisioning document into one to eight lines.
Result<std::vector<SipAccount>> parse_xml_all(std::string_view document, std::string_view provisioning_url);

// The value of the line's name="…" attribute when the line starts with tag.
std::optional<std::string> extract_attr(std::string_view line, std::string_view tag);

// Keeps only 0–9, "*", "#" and "+" of a dialled text, unless it holds "@".
std::string clean_dialed_number(std::string_view typed);

}  // namespace norvo
