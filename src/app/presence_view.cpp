// The live lamps and the watched list.
#include "app/presence_view.h"

#include <algorithm>
#include <cmath>

#include "app/norvo_app.h"
#include "ui/palette.h"

namespace norvo {

std::vector<std::string> numbers_to_watch(const std::vector<BlfContact> &contacts)
{
    std::vector<std::string> numbers;
    for (const BlfContact &contact : contacts) {
        if (numbers.size() == MAX_WATCHED)
            break;
        if (contact.ext.empty() || std::find(numbers.begin(), numbers.end(), contact.ext) != numbers.end())
            continue;
        numbers.push_back(contact.ext);
    }
    return numbers;
}

static bool any_line_registered(const NorvoApp &app)
{
    return std::any_of(app.reg_status.begin(), app.reg_status.end(), [](const RegStatus &s) {
        return std::holds_alternative<RegStatus::Registered>(s.state);
    });
}

void sync_watched_numbers(NorvoApp &app)
{
    PresenceView &view = app.presence;
    if (!any_line_registered(app)) {
        // The engine re-subscribes by itself once a line registers again; the
        // list is sent anew then, so it never misses a contact changed meanwhile.
        view.watched.reset();
        view.lamps.clear();
        view.arrived.clear();
        return;
    }
    std::vector<std::string> numbers = numbers_to_watch(app.config.contacts);
    if (view.watched == numbers)
        return;
    // A contact no longer watched loses its live state: its lamp falls back
    // to the stored status.
    const auto unwatched = [&](const auto &entry) {
        return std::find(numbers.begin(), numbers.end(), entry.first) == numbers.end();
    };
    std::erase_if(view.lamps, unwatched);
    std::erase_if(view.arrived, unwatched);
    if (app.ports.watch)
        app.ports.watch(numbers);
    view.watched = std::move(numbers);
}

void rewatch(PresenceView &view)
{
    view.watched.reset();
}

void take_presence(PresenceView &view, const SipEvent::Presence &event)
{
    // A late event for a number no longer watched is dropped.
    if (!view.watched ||
        std::find(view.watched->begin(), view.watched->end(), event.number) == view.watched->end())
        return;
    view.arrived.insert_or_assign(event.number, LiveLamp{event.state, event.caller});
}

bool show_arrived_presence(PresenceView &view, double seconds)
{
    const auto tick = static_cast<std::int64_t>(std::floor(seconds * 2));
    if (tick == view.shown_tick)
        return false;
    view.shown_tick = tick;
    bool changed = false;
    for (auto &[number, lamp] : view.arrived) {
        const auto [it, added] = view.lamps.try_emplace(number, lamp);
        if (added || it->second != lamp) {
            it->second = std::move(lamp);
            changed = true;
        }
    }
    view.arrived.clear();
    return changed;
}

const LiveLamp &lamp_of(const PresenceView &view, std::string_view number)
{
    static const LiveLamp unknown{};
    const auto it = view.lamps.find(number);
    return it == view.lamps.end() ? unknown : it->second;
}

// "Disponible" and "En ligne" exactly are the reachable stored states; anything
// else (busy, away, or the same words in another case) shows the accent dot.
static bool stored_reachable(const BlfContact &contact)
{
    return contact.status == "En ligne" || contact.status == "Disponible";
}

LampLook lamp_look(const LiveLamp &lamp, const BlfContact &contact)
{
    switch (lamp.state) {
    case PresenceState::Available: return {SUCCESS, "Disponible", false};
    case PresenceState::Ringing: return {ACCENT, "Sonne…", true};
    case PresenceState::Busy: return {DANGER, "En communication", false};
    case PresenceState::Unknown: break;
    }
    return {stored_reachable(contact) ? SUCCESS : ACCENT, contact.status, false};
}

bool blink_lit(double seconds)
{
    return seconds - std::floor(seconds) < 0.5;
}

// The call a transfer would move: the focused call once answered.
static std::optional<std::string> call_to_transfer(const NorvoApp &app)
{
    const std::optional<std::string> focused = app.calls.focused_id();
    if (!focused)
        return std::nullopt;
    const CallLeg *leg = app.calls.leg(*focused);
    if (!leg || leg->state != LegState::Active)
        return std::nullopt;
    return focused;
}

ContactAction contact_action(const NorvoApp &app, const BlfContact &contact)
{
    const LiveLamp &lamp = lamp_of(app.presence, contact.ext);
    // A pickup needs the early dialog the notification named.
    if (lamp.state == PresenceState::Ringing && !lamp.caller.call_id.empty() &&
        !(lamp.caller.target.empty() && lamp.caller.uri.empty()))
        return ContactAction::Pickup;
    if (lamp.state == PresenceState::Available && call_to_transfer(app))
        return ContactAction::Transfer;
    return ContactAction::Call;
}

std::string_view contact_action_label(ContactAction action)
{
    switch (action) {
    case ContactAction::Call: return "Appeler";
    case ContactAction::Pickup: return "Intercepter";
    case ContactAction::Transfer: return "Transférer";
    }
    return "Appeler";
}

void act_on_contact(NorvoApp &app, const BlfContact &contact, ContactAction action)
{
    switch (action) {
    case ContactAction::Call:
        app.dial_input = contact.ext;
        app.screen = Screen::Dialer;
        place_call(app, std::string(app.dial_input));
        return;
    case ContactAction::Pickup:
        if (app.ports.pickup)
            app.ports.pickup(contact.ext);
        return;
    case ContactAction::Transfer:
        if (const std::optional<std::string> call = call_to_transfer(app))
            handle_call_effects(app, app.calls.apply(CallAction{CallAction::Transfer{*call, contact.ext}}));
        return;
    }
}

}  // namespace norvo
