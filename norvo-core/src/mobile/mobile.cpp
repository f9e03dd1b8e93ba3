// The process-wide Core and the facade's operations on it: each takes the lock
// for its own short section only.
#include "mobile/mobile.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "calls/sip_commands.h"
#include "provisioning/provisioning.h"
#include "push/push.h"

namespace norvo::mobile {

namespace {

// Keeps one Core and its mutex for the process and exposes the facade over them. Between start and
// stop, a detached thread running pump takes events from the engine's queue and applies them under
// the lock, while front-end calls read or change the same Core through with_core. Operations that
// use the network first copy the accounts they need, then work without the lock.
struct LockedCore {
    std::mutex lock;
    Core core{sip_call_commands(), [] { reregister(); },
              PresenceCommands{[](const std::vector<std::string> &numbers) { watch(numbers); },
                               [](std::string_view number) { pickup(number); }}};
};

// Never destroyed: the detached event pump may still run while the process exits.
LockedCore &core_holder()
{
    // Initialisation of a local static runs once even when several threads arrive together.
    static LockedCore *const CORE = new LockedCore();
    return *CORE;
}

// The plain auto return type gives the caller a value, never a reference into the Core, and that
// value is built before the guard unlocks. The mutex is not recursive: f, and callbacks it runs
// such as reconnect, must not re-enter with_core on the same thread.
template <class F>
auto with_core(F &&f)
{
    LockedCore &c = core_holder();
    std::lock_guard guard(c.lock);
    return f(c.core);
}

std::vector<SipAccount> copy_accounts()
{
    return with_core([](Core &core) { return core.accounts; });
}

}  // namespace

bool start(const std::string &ca_path, std::string_view lines_json)
{
    auto accounts = parse_json_as<std::vector<SipAccount>>(lines_json);
    if (!accounts.ok() || accounts.value().empty())
        return false;
    // Done before the pump thread exists, because load_lines resets every entry to "connecting"
    // and would erase a state already reported. The lines are copied here since the engine takes
    // the originals next.
    with_core([&](Core &core) { load_lines(core, accounts.value()); });
    SipEventReceiver events = start_engine(ca_path, std::move(accounts.value()), "", "");
    std::thread(pump, std::move(events)).detach();
    return true;
}

void stop()
{
    // Called without the lock, so the pump can still apply events meanwhile.
    stop_engine();
    with_core([](Core &core) {
        core.accounts.clear();
        core.lines.clear();
    });
}

void pump(SipEventReceiver events)
{
    // The wait ends early when an event comes or the queue closes; the
    // limit only bounds one wait.
    constexpr auto WAIT = std::chrono::hours(1);
    for (;;) {
        // Waits without the lock. An empty result means either a timeout, which loops again, or a
        // closed queue, which ends the thread.
        auto event = events.recv_for(WAIT);
        if (event)
            with_core([&](Core &core) { apply_event(core, *event); });
        else if (events.disconnected())
            return;
    }
}

bool action(std::string_view json)
{
    return with_core([&](Core &core) { return apply_action_json(core, json); });
}

std::string state_json()
{
    return with_core([](const Core &core) { return state_json(core); });
}

std::string take_effects_json()
{
    return with_core([](Core &core) { return take_effects_json(core); });
}

void set_dnd(bool on)
{
    // Neither start nor stop resets this setting.
    with_core([&](Core &core) { core.call_manager.dnd = on; });
}

Result<SipAccount> first_account()
{
    return with_core([](const Core &core) { return first_account(core); });
}

std::string sms_list()
{
    const auto line = first_account();
    if (!line.ok())
        return failure_json(line.error());
    return sms_list_json(sms::list(line.value()));
}

std::string sms_send(std::string_view to, std::string_view text)
{
    const auto line = first_account();
    if (!line.ok())
        return failure_json(line.error());
    return sms_send_json(sms::send(line.value(), to, text));
}

std::string provision(std::string_view link) { return provision_json(fetch_and_parse_all(link)); }

std::string push_register(std::string_view device, std::string_view token)
{
    // Works on a copy, so a start or stop during the requests does not change the lines being
    // visited.
    return request_each_line(copy_accounts(), [&](const SipAccount &line) {
        return push::register_device(line, device, token);
    });
}

std::string push_unregister(std::string_view device)
{
    return request_each_line(copy_accounts(),
                             [&](const SipAccount &line) { return push::unregister(line, device); });
}

}  // namespace norvo::mobile
