#include "sip/sip.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.h"
#include "dialog_info.h"
#include "vorovedu.h"

namespace norvo {

namespace {

// The sending end of the current event queue; empty until the first start.
std::mutex EVENT_TX_LOCK;
std::optional<Channel<SipEvent>::Sender> EVENT_TX;

// Run for every incoming call before its event is queued; set once.
std::once_flag INCOMING_HOOK_ONCE;
// Written once under INCOMING_HOOK_ONCE, then read without a lock after INCOMING_HOOK_SET is seen
// true.
std::function<void()> INCOMING_HOOK;
std::atomic<bool> INCOMING_HOOK_SET{false};

constexpr auto LINE_ADD_DELAY = std::chrono::milliseconds(350);
// How long the further lines of a start wait for its engine to run (a
// previous engine may still be stopping, which takes about a second).
constexpr auto LINE_ADD_LIMIT = std::chrono::seconds(20);
constexpr auto LINE_ADD_RETRY = std::chrono::milliseconds(50);

// Counts starts, so that the line adder of an older start never hands its
// lines to a newer engine.
std::atomic<std::uint64_t> START_GENERATION{0};

// Engine threads started and not yet returned, for wait_engine_stopped.
std::mutex RUNNING_LOCK;
std::condition_variable RUNNING_DONE;
int RUNNING_ENGINES = 0;

// A C string ends at its first NUL, so "ab\0cd" would reach the engine as "ab".
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A NUL-terminated copy, or "" when the text holds a NUL.
std::string c_text(std::string_view s) { return has_nul(s) ? std::string() : std::string(s); }

SipEvent make_event(int kind, unsigned line, std::string call, std::string text, std::string extra)
{
    switch (kind) {
    case 1: return {SipEvent::Registering{line, std::move(text)}};
    case 2: return {SipEvent::Registered{line, std::move(text)}};
    case 3: return {SipEvent::RegisterFailed{line, std::move(text)}};
    case 10: return {SipEvent::CallIncoming{std::move(call), line, std::move(text), std::move(extra)}};
    case 11: return {SipEvent::CallOutgoing{std::move(call), line, std::move(text), std::move(extra)}};
    case 12: return {SipEvent::CallRinging{std::move(call)}};
    case 13: return {SipEvent::CallEstablished{std::move(call), line, std::move(text), std::move(extra)}};
    case 14: return {SipEvent::CallClosed{std::move(call), std::move(text)}};
    case 15: return {SipEvent::MediaEncrypted{std::move(text)}};
    case 16: return {SipEvent::TransferFailed{std::move(text)}};
    case 17: return {SipEvent::CallQuality{std::move(call), parse_quality_figures(text)}};
    case 18: return {SipEvent::AudioStatus{std::move(text)}};
    case 21: return {parse_presence(std::move(text), extra)};
    case 19: {
        using What = SipEvent::CallNotice::What;
        if (extra == "hold" || extra == "resume" || extra == "transfer")
            return {SipEvent::CallNotice{std::move(call),
                                         extra == "hold"     ? What::HoldRefused
                                         : extra == "resume" ? What::ResumeRefused
                                                             : What::TransferRequested,
                                         std::move(text)}};
        return {SipEvent::Log{std::move(text)}};
    }
    default: return {SipEvent::Log{std::move(text)}};
    }
}

// user is the vector that list_devices passed in, filled on its worker thread.
void on_audio_dev(const char *id, const char *name, void *user)
{
    static_cast<std::vector<AudioDevice> *>(user)->push_back({utf8_lossy(id), utf8_lossy(name)});
}

// A start the engine refused reports it on every line of that start, while
// it is still the latest; its further lines are then not offered.
void report_refused_start(std::uint64_t generation, int err, size_t line_count)
{
    std::uint64_t current = generation;
    if (!START_GENERATION.compare_exchange_strong(current, generation + 1))
        return;
    // The engine itself tells line 0 that the previous engine did not end.
    const char *reason = err == -1 ? "Démarrage refusé : le moteur SIP est déjà en marche"
                                   : "Le moteur SIP précédent ne s'est pas arrêté";
    for (size_t line = err == -1 ? 0 : 1; line < line_count; ++line)
        sip_detail::on_c_event(3, static_cast<int>(line), nullptr, reason, nullptr);
}

void run_engine(std::uint64_t ticket, std::uint64_t generation, std::string ca_file, SipAccount line,
                size_t line_count)
{
    for (char &c : ca_file)
        if (c == '\\')
            c = '/';
    const std::string path = c_text(ca_file), user = c_text(line.user), domain = c_text(line.domain),
                      ha1 = c_text(line.ha1), proxy = c_text(line.proxy), name = c_text(line.display_name);
    const int err = norvo_sip_run_reserved(ticket, path.c_str(), user.c_str(), domain.c_str(), ha1.c_str(),
                                           proxy.c_str(), name.c_str());
    if (err == -1 || err == EBUSY)
        report_refused_start(generation, err, line_count);
    std::lock_guard lock(RUNNING_LOCK);
    --RUNNING_ENGINES;
    RUNNING_DONE.notify_all();
}

int queue_line(unsigned line, const SipAccount &a)
{
    return norvo_sip_add_line(static_cast<int>(line), c_text(a.user).c_str(), c_text(a.domain).c_str(),
                              c_text(a.ha1).c_str(), c_text(a.proxy).c_str(), c_text(a.display_name).c_str());
}

// The engine refuses lines while it is not running or is stopping: each line
// is offered again until the engine of this start takes it.
void add_lines_later(std::uint64_t generation, std::vector<std::pair<unsigned, SipAccount>> lines)
{
    std::this_thread::sleep_for(LINE_ADD_DELAY);
    // One deadline covers all the lines together, counted from the end of the first delay. When it
    // passes, the remaining lines are given up too.
    const auto limit = std::chrono::steady_clock::now() + LINE_ADD_LIMIT;
    for (const auto &[position, account] : lines) {
        // The generation is compared before each offer: an adder started with 1 stops offering
        // once a new start or a stop makes it 2.
        while (START_GENERATION.load() == generation && queue_line(position, account) != 0) {
            if (std::chrono::steady_clock::now() > limit)
                return;
            std::this_thread::sleep_for(LINE_ADD_RETRY);
        }
    }
}

}  // namespace

namespace sip_detail {

void on_c_event(int kind, int line, const char *call_id, const char *text, const char *extra)
{
    std::string call = utf8_lossy(call_id), main_text = utf8_lossy(text), extra_text;
    // The kinds whose second text means something: the peer's name, the
    // codec summary, what a notice is about, a lamp's state and caller.
    if (kind == 10 || kind == 11 || kind == 13 || kind == 19 || kind == 21)
        extra_text = utf8_lossy(extra);
    const unsigned line_no = line < 0 ? 0u : static_cast<unsigned>(line);

    if (kind == 10 && INCOMING_HOOK_SET.load(std::memory_order_acquire))
        INCOMING_HOOK();

    SipEvent event = make_event(kind, line_no, std::move(call), std::move(main_text), std::move(extra_text));
    std::lock_guard lock(EVENT_TX_LOCK);
    if (EVENT_TX)
        EVENT_TX->send(std::move(event));
}

}  // namespace sip_detail

SipEventReceiver start_engine(std::string ca_file, std::vector<SipAccount> lines, const std::string &playback,
                              const std::string &capture)
{
    auto [tx, rx] = Channel<SipEvent>::make();
    {
        std::lock_guard lock(EVENT_TX_LOCK);
        EVENT_TX = std::move(tx);
    }
    norvo_sip_set_callback(&sip_detail::on_c_event);
    set_audio_devices(playback, capture);
    const std::uint64_t generation = ++START_GENERATION;

    if (lines.empty()) {
        // Callers check for a line first; never start an engine without one.
        sip_detail::on_c_event(3, 0, nullptr, "Au moins un compte requis", nullptr);
        return std::move(rx);
    }
    {
        std::lock_guard lock(RUNNING_LOCK);
        ++RUNNING_ENGINES;
    }
    // Reserved here, before the engine thread runs, so that a stop issued at
    // once applies to this start.
    const std::uint64_t ticket = norvo_sip_reserve_start();
    std::thread(run_engine, ticket, generation, std::move(ca_file), lines.front(), lines.size()).detach();
    if (lines.size() > 1) {
        std::vector<std::pair<unsigned, SipAccount>> later;
        for (size_t i = 1; i < lines.size(); ++i)
            later.emplace_back(static_cast<unsigned>(i), std::move(lines[i]));
        std::thread(add_lines_later, generation, std::move(later)).detach();
    }
    return std::move(rx);
}

void stop_engine()
{
    ++START_GENERATION;  // lines still waiting to be added belong to the engine that stops
    norvo_sip_stop();
}

bool wait_engine_stopped(std::chrono::milliseconds limit)
{
    std::unique_lock lock(RUNNING_LOCK);
    return RUNNING_DONE.wait_for(lock, limit, [] { return RUNNING_ENGINES == 0; });
}

// Offers the line once and ignores a refusal, unlike add_lines_later.
void add_line(unsigned line, const SipAccount &a) { queue_line(line, a); }

void select_line(int line) { norvo_sip_select_line(line); }
void reregister() { norvo_sip_register(); }

// The view may lack a final NUL, so it is copied into a string first.
void dial(std::string_view target)
{
    if (!has_nul(target))
        norvo_sip_dial(std::string(target).c_str());
}

void answer(std::string_view call)
{
    if (!has_nul(call))
        norvo_sip_answer(std::string(call).c_str());
}

void hangup(std::string_view call)
{
    if (!has_nul(call))
        norvo_sip_hangup(std::string(call).c_str());
}

void set_hold(std::string_view call, bool hold)
{
    if (!has_nul(call))
        norvo_sip_set_hold(std::string(call).c_str(), hold ? 1 : 0);
}

void set_mute(bool mute) { norvo_sip_set_mute(mute ? 1 : 0); }

void transfer(std::string_view call, std::string_view target)
{
    if (!has_nul(call) && !has_nul(target))
        norvo_sip_transfer(std::string(call).c_str(), std::string(target).c_str());
}

void attended_transfer(std::string_view call, std::string_view consult_call)
{
    if (!has_nul(call) && !has_nul(consult_call))
        norvo_sip_attended_transfer(std::string(call).c_str(), std::string(consult_call).c_str());
}

void conference() { norvo_sip_conference(); }

void watch(const std::vector<std::string> &numbers)
{
    // Numbers with a comma or a NUL cannot travel in the list; they are left out.
    std::string csv;
    for (const std::string &n : numbers) {
        if (n.empty() || has_nul(n) || n.find(',') != std::string::npos)
            continue;
        if (!csv.empty())
            csv += ',';
        csv += n;
    }
    norvo_sip_watch(csv.c_str());
}

void pickup(std::string_view number)
{
    if (!number.empty() && !has_nul(number))
        norvo_sip_pickup(std::string(number).c_str());
}

SipEvent::Presence parse_presence(std::string number, std::string_view extra)
{
    SipEvent::Presence p{std::move(number), PresenceState::Unknown, {}};
    const auto semi = extra.find(';');
    const std::string_view state = extra.substr(0, semi);
    if (state == "available")
        p.state = PresenceState::Available;
    else if (state == "busy")
        p.state = PresenceState::Busy;
    else if (state == "ringing") {
        p.state = PresenceState::Ringing;
        if (semi != std::string_view::npos) {
            if (auto d = vorovedu::decode_caller(extra.substr(semi + 1)))
                p.caller = PresenceCaller{d->remote_display, d->remote_identity, d->remote_target,
                                          d->call_id, d->local_tag, d->remote_tag};
        }
    }
    return p;
}

void send_dtmf(std::string_view call, char32_t key)
{
    // Keys beyond ASCII are dropped: '5' is passed as 53, while U+00E9, which is 233, sends
    // nothing.
    if (key < 128 && !has_nul(call))
        norvo_sip_send_dtmf(std::string(call).c_str(), static_cast<int>(key));
}

void set_audio_devices(std::string_view playback, std::string_view capture)
{
    if (!has_nul(playback) && !has_nul(capture))
        norvo_sip_set_audio_devices(std::string(playback).c_str(), std::string(capture).c_str());
}

void set_audio_processing(bool on) { norvo_sip_set_audio_processing(on ? 1 : 0); }

std::vector<AudioDevice> list_devices(bool capture)
{
    std::vector<AudioDevice> devices;
    // The worker can use devices by reference because join ends it before the return.
    std::thread worker([&] {
        try {
            if (norvo_audio_list_devices(capture ? 1 : 0, &on_audio_dev, &devices) < 0)
                devices.clear();
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is caught here
            // and a partial list is emptied.
            devices.clear();
        }
    });
    worker.join();
    return devices;
}

std::vector<AudioDevice> list_input_devices() { return list_devices(true); }
std::vector<AudioDevice> list_output_devices() { return list_devices(false); }

void set_user_agent(std::string_view agent)
{
    if (!has_nul(agent))
        norvo_sip_set_agent(std::string(agent).c_str());
}

void set_incoming_hook(std::function<void()> hook)
{
    // An empty hook also uses up the one installation, and the flag then stays false.
    std::call_once(INCOMING_HOOK_ONCE, [&] {
        INCOMING_HOOK = std::move(hook);
        INCOMING_HOOK_SET.store(static_cast<bool>(INCOMING_HOOK), std::memory_order_release);
    });
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message)
{
    // The 32 digest bytes make 64 digits, plus one place for the final NUL.
    char out[65] = {};
    if (norvo_hmac_sha256_hex(c_text(key).c_str(), c_text(message).c_str(), out) != 0)
        return {};
    return std::string(out, 64);
}

std::string sms_auth_token(std::string_view user, std::string_view domain, std::int64_t ts, std::string_view key)
{
    std::string message;
    message.append(user).append("@").append(domain).append(":").append(std::to_string(ts));
    return hmac_sha256_hex(key, message);
}

}  // namespace norvo
