// Lines, engine events, actions, state and effects of the mobile facade's Core.
#include "mobile/core.h"

#include <utility>

#include "common/json_write.h"

namespace norvo::mobile {

namespace {

// Applies engine events and front-end JSON actions to a Core given by the caller, taking no lock.
// Call events and call actions go through the call manager, whose effects are queued as JSON in
// core.effects until take_effects_json empties it. Registration events write straight into
// core.lines, which state_json reports with the calls and lamps.
constexpr const char *CONNECTING = "connecting";

void queue_effects(Core &core, const std::vector<CallEffect> &effects)
{
    for (const auto &e : effects)
        core.effects.push_back(effect_json(e));
}

// Events may name a line the front end did not give (the engine reports
// start-up failures on line 0 even without lines): grow the list up to it.
void set_line(Core &core, unsigned line, const char *state, const std::string &message)
{
    if (line >= core.lines.size())
        core.lines.resize(static_cast<size_t>(line) + 1, LineStatus{CONNECTING, ""});
    core.lines[line] = LineStatus{state, message};
}

}  // namespace

void load_lines(Core &core, std::vector<SipAccount> accounts)
{
    core.lines.assign(accounts.size(), LineStatus{CONNECTING, ""});
    core.accounts = std::move(accounts);
}

void apply_event(Core &core, const SipEvent &event)
{
    // The exact overloads win over the generic last one, so any kind not listed reaches the call
    // manager, as the whole event. MediaEncrypted is listed to keep it out.
    std::visit(overloaded{
                   [&](const SipEvent::Registering &e) { set_line(core, e.line, CONNECTING, e.msg); },
                   [&](const SipEvent::Registered &e) { set_line(core, e.line, "connected", e.msg); },
                   [&](const SipEvent::RegisterFailed &e) { set_line(core, e.line, "error", e.err); },
                   [](const SipEvent::MediaEncrypted &) {},
                   [&](const SipEvent::Presence &e) { apply_presence_event(core, e); },
                   [&](const SipEvent::Log &e) {
                       core.effects.push_back(effect_json(CallEffect{CallEffect::Log{e.text}}));
                   },
                   [&](const auto &) { queue_effects(core, core.call_manager.on_event(event)); },
               },
               event.kind);
}

bool apply_action_json(Core &core, std::string_view text)
{
    const auto json_action = parse_action_json(text);
    if (!json_action)
        return false;
    if (json_action->type == "reconnect") {
        // Calling an empty std::function would throw; without a callback the action still counts
        // as recognised.
        if (core.reconnect)
            core.reconnect();
        return true;
    }
    if (json_action->type == "watch" || json_action->type == "pickup")
        return apply_presence_action(core, *json_action);
    const auto action = to_call_action(*json_action);
    if (!action)
        return false;
    queue_effects(core, core.call_manager.apply(*action));
    return true;
}

std::string state_json(const Core &core)
{
    nlohmann::json lines = nlohmann::json::array();
    for (const auto &l : core.lines)
        lines.push_back({{"state", l.state}, {"message", l.message}});
    return to_compact_json({{"lines", std::move(lines)},
                            {"calls", to_json(core.call_manager.snapshot())},
                            {"presence", presence_json(core)}});
}

std::string take_effects_json(Core &core)
{
    // An explicit array, so that no effects gives "[]"; a default json value would print "null".
    nlohmann::json taken = nlohmann::json::array();
    for (auto &e : core.effects)
        taken.push_back(std::move(e));
    // The moves leave null values behind, so the vector still has to be emptied.
    core.effects.clear();
    return to_compact_json(taken);
}

Result<SipAccount> first_account(const Core &core)
{
    if (core.accounts.empty())
        return Failure{"Aucun compte configuré"};
    return core.accounts.front();
}

}  // namespace norvo::mobile
