/*
 * Turns conversations into JSON and carries requests to the provider's SMS web API. list and send
 * each give call a small body; call adds identity, time and signature through signed_body, posts
 * it and checks the outcome in turn for transport, encoding, shape and the reply's own "ok". A
 * check that fails ends the call with a Failure, whose text list and send pass on unchanged.
 */
#include "sms/sms.h"

#include <utility>

#include "common/endpoints.h"
#include "common/http.h"
#include "common/json_write.h"
#include "common/text.h"
#include "sip/sip.h"

namespace norvo {

nlohmann::ordered_json to_json(const SmsMessage &m)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["outgoing"] = m.outgoing;
    j["text"] = m.text;
    j["time"] = m.time;
    return j;
}

nlohmann::ordered_json to_json(const SmsThread &t)
{
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto &m : t.messages)
        messages.push_back(to_json(m));
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["peer_name"] = t.peer_name;
    j["peer_number"] = t.peer_number;
    j["unread"] = t.unread;
    j["messages"] = std::move(messages);
    return j;
}

namespace sms {

std::int64_t unix_seconds_now()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return secs > 0 ? static_cast<std::int64_t>(secs) : 0;
}

std::string signed_body(const SipAccount &line, nlohmann::json body, std::int64_t ts)
{
    // The string keys below would throw on an array or a number, so a body that is not an object
    // is replaced by an empty one.
    if (!body.is_object())
        body = nlohmann::json::object();
    body["user"] = line.user;
    body["domain"] = line.domain;
    body["ts"] = ts;
    // Signs the same ts that was just stored in the body; the two must match for the signature to
    // be checked.
    body["auth"] = sms_auth_token(line.user, line.domain, ts, line.ha1);
    return to_compact_json(body);
}

Result<ApiReply> call(const SipAccount &line, nlohmann::json body, const TimeLimits &limits)
{
    HttpRequest request;
    request.url = sms_api_url();
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(USER_AGENT)}};
    request.connect_timeout_ms = limits.connect_timeout_ms;
    request.total_timeout_ms = limits.total_timeout_ms;

    // The time is read here, just before posting, and not by the caller.
    const auto response = http_post(request, signed_body(line, std::move(body), unix_seconds_now()));
    if (!response.ok())
        return Failure{"Erreur réseau : " + response.error()};
    const std::string &text = response.value().body;
    if (!is_valid_utf8(text))
        return Failure{"Réponse illisible : le corps de la réponse n'est pas du texte UTF-8 valide"};
    auto reply = parse_json_as<ApiReply>(text);
    if (!reply.ok())
        return Failure{"Réponse invalide : " + reply.error()};
    if (!reply.value().ok)
        return Failure{reply.value().error.value_or("Service SMS indisponible")};
    // Past the test above "ok" is true, so list and send need to test only the Result.
    return reply;
}

Result<SmsInbox> list(const SipAccount &line, const TimeLimits &limits)
{
    auto reply = call(line, {{"action", "list"}}, limits);
    if (!reply.ok())
        return Failure{reply.error()};
    // Both fields are defaulted in the reply, so a bare {"ok": true} gives an empty number and no
    // conversations.
    return SmsInbox{std::move(reply.value().from_number), std::move(reply.value().threads)};
}

Result<std::monostate> send(const SipAccount &line, std::string_view to, std::string_view text,
                            const TimeLimits &limits)
{
    auto reply = call(line, {{"action", "send"}, {"to", to}, {"text", text}}, limits);
    if (!reply.ok())
        return Failure{reply.error()};
    // Success carries no data: whatever else the reply holds is dropped.
    return std::monostate{};
}

}  // namespace sms
}  // namespace norvo
