#include <algorithm>
#include <map>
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
    // Most listings bring nothing new: the caller then has nothing to save.
    std::vector<SmsThread> merged = merge_sms_listing(std::move(result->value().threads), poll.local);
    if (merged == threads)
        return false;
    threads = std::move(merged);
    return true;
}

SmsThread *find_sms_thread(std::vector<SmsThread> &threads, std::string_view number)
{
    const auto it = std::find_if(threads.begin(), threads.end(),
                                 [&](const SmsThread &t) { return t.peer_number == number; });
    return it == threads.end() ? nullptr : &*it;
}

const SmsThread *find_sms_thread(const std::vector<SmsThread> &threads, std::string_view number)
{
    return find_sms_thread(const_cast<std::vector<SmsThread> &>(threads), number);
}

std::vector<SmsThread> merge_sms_listing(std::vector<SmsThread> listed, SmsLocal &local)
{
    // Messages sent here, matched one for one against the listed outgoing ones.
    std::map<std::string, std::vector<bool>> matched;
    for (const SmsThread &t : listed)
        matched[t.peer_number].assign(t.messages.size(), false);
    auto listed_already = [&](const std::string &peer, const SmsMessage &m) {
        const SmsThread *t = find_sms_thread(listed, peer);
        if (!t)
            return false;
        std::vector<bool> &used = matched[peer];
        for (std::size_t i = 0; i < t->messages.size(); ++i) {
            if (!used[i] && t->messages[i].outgoing && t->messages[i].text == m.text) {
                used[i] = true;
                return true;
            }
        }
        return false;
    };
    std::erase_if(local.sent, [&](const auto &sent) { return listed_already(sent.first, sent.second); });
    std::erase_if(local.created, [&](const std::string &peer) { return find_sms_thread(listed, peer) != nullptr; });

    std::vector<SmsThread> merged;
    for (const std::string &peer : local.created)
        merged.push_back(SmsThread{.peer_name = peer, .peer_number = peer, .unread = 0, .messages = {}});
    for (SmsThread &t : listed)
        merged.push_back(std::move(t));
    for (const auto &[peer, message] : local.sent) {
        SmsThread *t = find_sms_thread(merged, peer);
        if (!t) {
            // Its conversation was dropped by the server: it stays on top.
            merged.insert(merged.begin(), SmsThread{.peer_name = peer, .peer_number = peer, .unread = 0, .messages = {}});
            t = &merged.front();
        }
        t->messages.push_back(message);
    }
    return merged;
}

Result<std::monostate> send_sms_to_server(const SipAccount *line, std::string_view to, std::string_view text,
                                          const sms::TimeLimits &limits)
{
    if (!line)
        return Failure{"Aucun compte SIP actif"};
    return sms::send(*line, to, text, limits);
}

}  // namespace norvo
