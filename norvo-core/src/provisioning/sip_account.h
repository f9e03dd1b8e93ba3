// One provisioned SIP line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/json_read.h"

namespace norvo {

struct SipAccount {
    std::string provisioning_url;  // where the document came from; empty when pasted as XML
    std::string user;              // SIP and authentication user
    std::string domain;            // host part of the address of record
    std::string ha1;               // MD5(user:realm:password), lower-case hexadecimal
    std::string proxy;             // outbound proxy URI, without angle brackets
    std::string display_name;      // may be empty

    bool operator==(const SipAccount &) const = default;
};

// JSON form: an object with the six keys in declaration order, or an array of six
// strings in that order; every key is required.
template <class V>
void describe(V &v, SipAccount &a)
{
    v.field("provisioning_url", a.provisioning_url);
    v.field("user", a.user);
    v.field("domain", a.domain);
    v.field("ha1", a.ha1);
    v.field("proxy", a.proxy);
    v.field("display_name", a.display_name);
}

// The object form, keys in declaration order.
nlohmann::ordered_json to_json(const SipAccount &a);

}  // namespace norvo
