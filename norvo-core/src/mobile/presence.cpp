// The mobile facade's busy lamps: the watched list as the front end gave it,
// each number's last state, and the watch and pickup actions.
#include <algorithm>

#include "mobile/core.h"

namespace norvo::mobile {

static const char *state_name(PresenceState state)
{
    switch (state) {
    case PresenceState::Unknown: return "unknown";
    case PresenceState::Available: return "available";
    case PresenceState::Ringing: return "ringing";
    case PresenceState::Busy: return "busy";
    }
    return "unknown";
}

bool apply_presence_action(Core &core, const ActionJson &action)
{
    if (action.type == "watch") {
        const auto &numbers = action.numbers;
        if (std::any_of(numbers.begin(), numbers.end(), [](const std::string &n) { return n.empty(); }))
            return false;
        core.presence.clear();
        for (const std::string &number : numbers)
            core.presence.push_back({number, state_name(PresenceState::Unknown)});
        if (core.presence_commands.watch)
            core.presence_commands.watch(numbers);
        return true;
    }
    if (action.type == "pickup") {
        if (action.target.empty())
            return false;
        if (core.presence_commands.pickup)
            core.presence_commands.pickup(action.target);
        return true;
    }
    return false;
}

void apply_presence_event(Core &core, const SipEvent::Presence &event)
{
    // A number no longer watched (an event that crossed a new watch) is dropped.
    for (WatchedLamp &lamp : core.presence) {
        if (lamp.number == event.number)
            lamp.state = state_name(event.state);
    }
}

nlohmann::json presence_json(const Core &core)
{
    nlohmann::json list = nlohmann::json::array();
    for (const WatchedLamp &lamp : core.presence)
        list.push_back({{"number", lamp.number}, {"state", lamp.state}});
    return list;
}

}  // namespace norvo::mobile
