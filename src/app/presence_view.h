// The live busy lamps of the saved contacts: the engine's presence events kept
// per number (never saved to config.json), the watched list handed to the
// engine while a line is registered, and what each contact's lamp and button
// show.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "config/config.h"
#include "sip/sip.h"

namespace norvo {

struct NorvoApp;

inline constexpr std::size_t MAX_WATCHED = 50;

struct LiveLamp {
    PresenceState state = PresenceState::Unknown;
    PresenceCaller caller;  // Ringing only
    bool operator==(const LiveLamp &) const = default;
};

struct PresenceView {
    std::map<std::string, LiveLamp, std::less<>> lamps;  // shown, by number as watched
    // What came since the lamps were last shown, the latest per number: shown
    // together on the next half-second tick, the blink's own, so that a storm
    // of changes costs the window at most the two redraws a second the blink
    // already makes.
    std::map<std::string, LiveLamp, std::less<>> arrived;
    std::int64_t shown_tick = -1;  // the half second the lamps were last shown in
    // What the engine was last told to watch; nullopt while nothing is watched.
    std::optional<std::vector<std::string>> watched;
};

// The numbers to watch: the contacts' numbers in their order, each once, at
// most MAX_WATCHED.
std::vector<std::string> numbers_to_watch(const std::vector<BlfContact> &contacts);

// Keeps the engine's watched list equal to the contacts while a line is
// registered: sends watch() when the list changes or a line becomes
// registered, nothing while no line is registered. Called every frame.
void sync_watched_numbers(NorvoApp &app);
// Forgets what was handed to the engine, so the next sync sends the list again
// (a line change, a new engine).
void rewatch(PresenceView &view);

// Keeps an engine event for the next tick.
void take_presence(PresenceView &view, const SipEvent::Presence &event);
// On the first frame of each half second (SECONDS: the frame's clock, the one
// blink_lit reads), shows what arrived since the last; true when a lamp changed.
// A change is thus on screen within half a second and one frame.
bool show_arrived_presence(PresenceView &view, double seconds);
// The contact's live lamp as shown; Unknown when none is known.
const LiveLamp &lamp_of(const PresenceView &view, std::string_view number);

// What a contact's lamp shows.
struct LampLook {
    ImU32 colour;
    std::string text;  // the live state's words, or the stored status
    bool blinking;     // the dot blinks at 1 Hz
};
LampLook lamp_look(const LiveLamp &lamp, const BlfContact &contact);
// Whether a blinking dot is lit at this time in seconds (1 Hz, half lit).
bool blink_lit(double seconds);

// What a contact's button does.
enum class ContactAction { Call, Pickup, Transfer };
ContactAction contact_action(const NorvoApp &app, const BlfContact &contact);
// "Appeler", "Intercepter" or "Transférer".
std::string_view contact_action_label(ContactAction action);
// Carries out the button's action for this contact.
void act_on_contact(NorvoApp &app, const BlfContact &contact, ContactAction action);

}  // namespace norvo
