/*
 * Writes an account as the JSON object that describe reads back, so both must keep the same six
 * keys.
 */
#include "provisioning/sip_account.h"

namespace norvo {

nlohmann::ordered_json to_json(const SipAccount &a)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["provisioning_url"] = a.provisioning_url;
    j["user"] = a.user;
    j["domain"] = a.domain;
    j["ha1"] = a.ha1;
    j["proxy"] = a.proxy;
    j["display_name"] = a.display_name;
    return j;
}

}  // namespace norvo
