#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "sms/sms.h"

namespace norvo {

const SipAccount *sms_line(const std::vector<SipAccount> &lines, std::uint64_t active_line)
{
    if (lines.empty())
        return nullptr;
    return &lines[std::min<std::uint64_t>(active_line, lines.size() - 1)];
}

void start_sms_poll(SmsPoll &poll, const SipAccount *line, const sms::TimeLimits &limits)
{
    if (poll.sms_loading || !line)
        return;
    auto [tx, rx] = Channel<SmsListResult>::make();
    poll.sms_rx = std::move(rx);
    poll.sms_loading = true;
    try {
        // The worker owns its copy of the line, so later edits of the lines
        // cannot reach a listing in flight.
        std::thread([line_copy = *line, tx = std::move(tx), limits] {
            tx.send(sms::list(line_copy, limits));  // false once the receiver is gone: nothing to do
        }).detach();
    } catch (const std::system_error &) {
        // No worker, so no result will ever come: let the next trigger try again.
        poll.sms_rx.reset();
        poll.sms_loading = false;
    }
}

void tick_sms_poll(SmsPoll &poll, std::chrono::steady_clock::time_point now, const SipAccount *line,
                   const sms::TimeLimits &limits)
{
    if (now - poll.last_sms_poll <= SMS_POLL_INTERVAL)
        return;
    poll.last_sms_poll = now;
    start_sms_poll(poll, line, limits);
}

bool receive_sms_result(SmsPoll &poll, std::vector<SmsThread> &threads)
{
    if (!poll.sms_rx)
        return false;
    auto result = poll.sms_rx->try_recv();
    if (!result) {
        // A worker that ended without a result must not block every later listing.
        if (poll.sms_rx->disconnected()) {
            poll.sms_rx.reset();
            poll.sms_loading = false;
        }
        return false;
    }
    poll.sms_loading = false;
    if (!result->ok() || result->value().threads.empty())
        return false;
    threads = std::move(result->value().threads);
    return true;
}

Result<std::monostate> send_sms_to_server(const SipAccount *line, std::string_view to, std::string_view text,
                                          const sms::TimeLimits &limits)
{
    if (!line)
        return Failure{"Aucun compte SIP actif"};
    return sms::send(*line, to, text, limits);
}

}  // namespace norvo
