// Registration of a device's push-notification token with the provider's PBX
// for a line, and its withdrawal. Each call is one signed JSON request over
// HTTPS; nothing survives a call, so calls may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json_read.h"
#include "common/result.h"
#include "provisioning/sip_account.h"

namespace norvo::push {

// The push API's reply. Only "ok" is required.
struct ApiReply {
    bool ok = false;
    std::optional<std::string> error;
};

template <class V>
void describe(V &v, ApiReply &r)
{
    v.field("ok", r.ok);
    v.field("error", r.error, Need::Defaulted);
}

// Whole-exchange limit of one request.
inline constexpr long TIME_LIMIT_MS = 10'000;

// The service tag that opens every signed message, fixed at build time (four
// lower-case letters, matched by the provider's server).
std::string_view service_tag();

// "tag:action:user@domain:ts:device:token", the text that "auth" signs.
std::string signed_message(std::string_view action, std::string_view user, std::string_view domain,
                           std::int64_t ts, std::string_view device, std::string_view token);

// Builds, signs and posts one request for the line, blocking until the exchange
// ends or time_limit_ms passes. Fails with "Erreur réseau : …", "Réponse
// illisible : …", "Réponse invalide : …", or, when the reply's "ok" is false,
// its "error" text or "Service push indisponible".
Result<std::monostate> call(const SipAccount &line, std::string_view action, std::string_view device,
                            std::string_view token, long time_limit_ms = TIME_LIMIT_MS);

// call with action "register". (The action's own name is a C++ keyword.)
Result<std::monostate> register_device(const SipAccount &line, std::string_view device, std::string_view token,
                                       long time_limit_ms = TIME_LIMIT_MS);

// call with action "unregister" and an empty token.
Result<std::monostate> unregister(const SipAccount &line, std::string_view device,
                                  long time_limit_ms = TIME_LIMIT_MS);

}  // namespace norvo::push
