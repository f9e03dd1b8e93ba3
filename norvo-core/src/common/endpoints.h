// The provider's web endpoints. Base URLs are "https://" plus the host fixed at
// build time, unless NORVO_PBX_BASE_URL / NORVO_PORTAL_BASE_URL override them.
#pragma once

#include <string>
#include <string_view>

namespace norvo {

// Sent as "User-Agent" on every request of the program's own.
inline constexpr std::string_view USER_AGENT = "Norvo-Telecom-Windows/0.1";

std::string pbx_base_url();
std::string portal_base_url();

// The provider's provisioning address for a bare code; the code is percent-encoded
// so that a pasted "&", "#" or space cannot change the request.
std::string provisioning_address(std::string_view code);
std::string push_api_url();
std::string sms_api_url();
std::string update_manifest_url();

}  // namespace norvo
