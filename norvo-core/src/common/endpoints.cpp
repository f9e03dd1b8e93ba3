/*
 * Builds the web addresses from two base URLs plus fixed paths. The environment is read again on
 * each call, so nothing is cached here.
 */
#include "common/endpoints.h"

#include <cstdlib>

#include "common/text.h"

namespace norvo {

namespace {

std::string base_url(const char *override_var, std::string_view host)
{
    const char *value = std::getenv(override_var);
    // A variable that is set but empty counts as unset.
    if (value && *value) {
        std::string url = value;
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        return url;
    }
    return "https://" + std::string(host);
}

}  // namespace

std::string pbx_base_url() { return base_url("NORVO_PBX_BASE_URL", NORVO_PBX_HOST); }
std::string portal_base_url() { return base_url("NORVO_PORTAL_BASE_URL", NORVO_PORTAL_HOST); }

std::string provisioning_address(std::string_view code)
{
    return pbx_base_url() + "/app/provision/index.php?address=" + percent_encode(code);
}

std::string push_api_url() { return pbx_base_url() + "/app/norvo_push/"; }
std::string sms_api_url() { return portal_base_url() + "/norvo-api/sms.php"; }
std::string update_manifest_url() { return portal_base_url() + NORVO_UPDATE_MANIFEST_PATH; }

}  // namespace norvo
