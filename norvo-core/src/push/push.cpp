/*
 * Posts signed push-token requests for a line. register_device and unregister both go through
 * call, which builds the text with signed_message, signs it with the line's ha1, posts the same
 * values as JSON and turns the reply into success or one French error text. The service tag comes
 * from the build and is checked while compiling, so a malformed one stops the build.
 */
#include "push/push.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "common/http.h"
#include "common/json_write.h"
#include "common/text.h"
#include "sip/sip.h"

#ifndef NORVO_PUSH_SERVICE
#error "NORVO_PUSH_SERVICE must name the push service tag"
#endif

namespace norvo::push {
namespace {

constexpr std::string_view SERVICE_TAG = NORVO_PUSH_SERVICE;

// Marked constexpr so that the static_assert below can run it: "abcd" passes, "abc" fails on its
// length and "abCd" on its third character.
constexpr bool is_valid_tag(std::string_view tag)
{
    if (tag.size() != 4)
        return false;
    for (const char c : tag)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}
static_assert(is_valid_tag(SERVICE_TAG), "the push service tag is four lower-case ASCII letters");

std::int64_t unix_seconds_now()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which becomes 0.
    return secs > 0 ? static_cast<std::int64_t>(secs) : 0;
}

}  // namespace

std::string_view service_tag() { return SERVICE_TAG; }

std::string signed_message(std::string_view action, std::string_view user, std::string_view domain,
                           std::int64_t ts, std::string_view device, std::string_view token)
{
    // With tag "abcd", action "register", user "100", domain "pbx", ts 5, device "d" and token "t"
    // this gives "abcd:register:100@pbx:5:d:t".
    std::string m;
    m.append(SERVICE_TAG).append(":").append(action).append(":");
    m.append(user).append("@").append(domain).append(":").append(std::to_string(ts)).append(":");
    m.append(device).append(":").append(token);
    return m;
}

Result<std::monostate> call(const SipAccount &line, std::string_view action, std::string_view device,
                            std::string_view token, long time_limit_ms)
{
    // Read once, because the signed text and the "ts" key must carry the same second.
    const std::int64_t ts = unix_seconds_now();
    const std::string auth =
        hmac_sha256_hex(line.ha1, signed_message(action, line.user, line.domain, ts, device, token));
    const nlohmann::json body = {
        {"action", action}, {"auth", auth},   {"device", device}, {"domain", line.domain},
        {"token", token},   {"ts", ts},       {"user", line.user},
    };

    HttpRequest request;
    request.url = push_api_url();
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(USER_AGENT)}};
    request.connect_timeout_ms = time_limit_ms;
    request.total_timeout_ms = time_limit_ms;

    const auto response = http_post(request, to_compact_json(body));
    if (!response.ok())
        return Failure{"Erreur réseau : " + response.error()};
    const std::string &text = response.value().body;
    // Tested before parsing, so that a body in another encoding gets its own message.
    if (!is_valid_utf8(text))
        return Failure{"Réponse illisible : le corps de la réponse n'est pas du texte UTF-8 valide"};
    const auto reply = parse_json_as<ApiReply>(text);
    if (!reply.ok())
        return Failure{"Réponse invalide : " + reply.error()};
    if (!reply.value().ok)
        return Failure{reply.value().error.value_or("Service push indisponible")};
    return std::monostate{};
}

Result<std::monostate> register_device(const SipAccount &line, std::string_view device, std::string_view token,
                                       long time_limit_ms)
{
    return call(line, "register", device, token, time_limit_ms);
}

Result<std::monostate> unregister(const SipAccount &line, std::string_view device, long time_limit_ms)
{
    // The empty token is signed and sent like any other, so the signed text ends with a colon.
    return call(line, "unregister", device, "", time_limit_ms);
}

}  // namespace norvo::push
