// Business text messages of a line, kept by the provider: the conversation
// records the program shows and stores, the client of the provider's SMS web
// API, and the desktop's background listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/channel.h"
#include "common/json_read.h"
#include "common/result.h"
#include "provisioning/sip_account.h"

namespace norvo {

struct SmsMessage {
    bool outgoing = false;  // sent by the user's line
    std::string text;
    std::string time;       // display text: the server's, or now_hm for a local send

    bool operator==(const SmsMessage &) const = default;
};

struct SmsThread {
    std::string peer_name;
    std::string peer_number;
    std::uint64_t unread = 0;
    std::vector<SmsMessage> messages;  // in the order received

    bool operator==(const SmsThread &) const = default;
};

// The result of a listing.
struct SmsInbox {
    std::string from_number;  // the line's sending number, as the server reports it
    std::vector<SmsThread> threads;
};

// Every field is required, in the API's replies and in the saved configuration.
template <class V>
void describe(V &v, SmsMessage &m)
{
    v.field("outgoing", m.outgoing);
    v.field("text", m.text);
    v.field("time", m.time);
}

template <class V>
void describe(V &v, SmsThread &t)
{
    v.field("peer_name", t.peer_name);
    v.field("peer_number", t.peer_number);
    v.field("unread", t.unread);
    v.field("messages", t.messages);
}

// Object forms with the keys in declaration order, as the configuration file keeps them.
nlohmann::ordered_json to_json(const SmsMessage &m);
nlohmann::ordered_json to_json(const SmsThread &t);

namespace sms {

// The SMS API's reply. Only "ok" is required.
struct ApiReply {
    bool ok = false;
    std::string from_number;
    std::vector<SmsThread> threads;
    std::optional<std::string> error;
};

template <class V>
void describe(V &v, ApiReply &r)
{
    v.field("ok", r.ok);
    v.field("from_number", r.from_number, Need::Defaulted);
    v.field("threads", r.threads, Need::Defaulted);
    v.field("error", r.error, Need::Defaulted);
}

// Limits of one exchange with the API, so that a silent server cannot block
// the caller (the user-interface thread when sending) for ever.
struct TimeLimits {
    long connect_timeout_ms = 10'000;
    long total_timeout_ms = 30'000;
};

// Seconds since 1970-01-01 UTC; 0 when the clock is set earlier.
std::int64_t unix_seconds_now();

// The request as sent: body with "user", "domain", "ts" and "auth" set (replacing
// keys of those names), compact, keys in byte order. "auth" is the line's
// signature of "user@domain:ts", keyed by its ha1. body must be an object.
std::string signed_body(const SipAccount &line, nlohmann::json body, std::int64_t ts);

// Posts one signed request for the line and blocks until the exchange ends.
// Fails with "Erreur réseau : …", "Réponse illisible : …", "Réponse invalide : …",
// or, when the reply's "ok" is false, its "error" text or "Service SMS indisponible".
Result<ApiReply> call(const SipAccount &line, nlohmann::json body, const TimeLimits &limits = {});

// {"action": "list"}: the line's conversations.
Result<SmsInbox> list(const SipAccount &line, const TimeLimits &limits = {});

// {"action": "send", "to": to, "text": text}, both sent unchanged.
Result<std::monostate> send(const SipAccount &line, std::string_view to, std::string_view text,
                            const TimeLimits &limits = {});

}  // namespace sms

// ---- The desktop's use of the API ----

using SmsListResult = Result<SmsInbox>;
using SmsResultRx = Channel<SmsListResult>::Receiver;

// What this program added that the server has not listed yet: conversations
// started here and messages sent here. Each listing replaces the conversations,
// then these are put back, until the server lists them too.
struct SmsLocal {
    std::vector<std::string> created;                      // peer numbers, newest first
    std::vector<std::pair<std::string, SmsMessage>> sent;  // peer number and message, oldest first
};

// Background listing state, owned by the user-interface thread. At most one
// listing is in flight; each has its own worker and one-result queue.
struct SmsPoll {
    std::optional<SmsResultRx> sms_rx;
    bool sms_loading = false;
    std::chrono::steady_clock::time_point last_sms_poll{};
    SmsLocal local;
};

// The conversation with this peer number, if any.
SmsThread *find_sms_thread(std::vector<SmsThread> &threads, std::string_view number);
const SmsThread *find_sms_thread(const std::vector<SmsThread> &threads, std::string_view number);

// The server's conversations, with what local holds that they lack put back:
// each conversation started here on top, each message sent here at the end of
// its conversation. What the server lists is dropped from local: an outgoing
// message of the same text in the same conversation counts as listed.
std::vector<SmsThread> merge_sms_listing(std::vector<SmsThread> listed, SmsLocal &local);

// Interval of the periodic listing while the SMS screen is shown.
inline constexpr std::chrono::seconds SMS_POLL_INTERVAL{4};

// The line the SMS service uses: index min(active_line, count − 1); none without lines.
const SipAccount *sms_line(const std::vector<SipAccount> &lines, std::uint64_t active_line);

// Starts one listing of a copy of line on a detached worker, unless a listing is
// in flight or line is null.
void start_sms_poll(SmsPoll &poll, const SipAccount *line, const sms::TimeLimits &limits = {});

// The periodic trigger: when more than SMS_POLL_INTERVAL has passed since
// last_sms_poll, records now and starts a listing (which may start nothing).
void tick_sms_poll(SmsPoll &poll, std::chrono::steady_clock::time_point now, const SipAccount *line,
                   const sms::TimeLimits &limits = {});

// Takes the listing's result without waiting, if it has come. A failure is
// dropped silently; an inbox with conversations replaces threads, merged with
// poll.local (merge_sms_listing), and true is returned when that changed them
// (the caller then saves the configuration); an empty inbox, or one that
// brings nothing new, changes nothing and gives false.
bool receive_sms_result(SmsPoll &poll, std::vector<SmsThread> &threads);

// Sends on the calling thread through the given line; "Aucun compte SIP actif"
// without one, and then nothing is sent.
Result<std::monostate> send_sms_to_server(const SipAccount *line, std::string_view to, std::string_view text,
                                          const sms::TimeLimits &limits = {});

}  // namespace norvo
