// The state behind the mobile facade and what acts on it, as plain functions of
// a Core value. The facade (mobile.h) keeps one Core for the whole process and
// calls these under its lock; tests call them on a Core of their own, with the
// engine commands recorded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "common/json_read.h"
#include "common/result.h"
#include "provisioning/sip_account.h"
#include "sip/sip.h"
#include "sms/sms.h"

namespace norvo::mobile {

// Registration state of one line: state is "connecting", "connected" or "error";
// message is the engine's text.
struct LineStatus {
    std::string state;
    std::string message;
};

// The engine's busy-lamp commands (sip.h's watch and pickup).
struct PresenceCommands {
    std::function<void(const std::vector<std::string> &numbers)> watch;
    std::function<void(std::string_view number)> pickup;
};

// One watched number's lamp: state is "available", "ringing", "busy" or "unknown".
struct WatchedLamp {
    std::string number;  // exactly as the front end gave it
    std::string state;
};

struct Core {
    explicit Core(CallCommands commands, std::function<void()> reconnect_lines = {},
                  PresenceCommands lamp_commands = {})
        : call_manager(std::move(commands)), reconnect(std::move(reconnect_lines)),
          presence_commands(std::move(lamp_commands))
    {
    }

    std::vector<SipAccount> accounts;  // the lines given to start; index = line number
    std::vector<LineStatus> lines;     // index = line number
    CallManager call_manager;
    std::vector<nlohmann::json> effects;  // produced and not yet taken, oldest first
    std::function<void()> reconnect;      // every line registers again now (engine's register)
    PresenceCommands presence_commands;
    std::vector<WatchedLamp> presence;    // in the order of the last watch action
};

// The action a front end sends. Only "type" is required; other keys are ignored.
struct ActionJson {
    std::string type;
    std::string call;
    std::string target;
    std::string digit;
    std::string held;
    std::string consult;
    std::vector<std::string> numbers;
};

template <class V>
void describe(V &v, ActionJson &a)
{
    v.field("type", a.type);
    v.field("call", a.call, Need::Defaulted);
    v.field("target", a.target, Need::Defaulted);
    v.field("digit", a.digit, Need::Defaulted);
    v.field("held", a.held, Need::Defaulted);
    v.field("consult", a.consult, Need::Defaulted);
    v.field("numbers", a.numbers, Need::Defaulted);
}

// A JSON object with no key given twice and every known key a string ("numbers"
// an array of strings); none otherwise.
std::optional<ActionJson> parse_action_json(std::string_view text);

// The call model's action for the JSON action: none for an unknown "type" or a
// "dtmf" without a digit. A "dtmf" sends only the first character of "digit".
std::optional<CallAction> to_call_action(const ActionJson &action);

// The JSON object a front end receives for one effect of the call model.
nlohmann::json effect_json(const CallEffect &effect);

// Lines as given to a start: one "connecting" entry per line.
void load_lines(Core &core, std::vector<SipAccount> accounts);

// One engine event: registration events update lines (extending them up to the
// event's line), engine logs become "log" effects, call events go to the call
// model and its effects are queued.
void apply_event(Core &core, const SipEvent &event);

// Parses and applies one action, queuing its effects; false (nothing changed)
// when the action is malformed or not recognised.
bool apply_action_json(Core &core, std::string_view text);

// The busy-lamp actions: "watch" replaces the watched numbers (each shown
// "unknown" until the engine says more; an empty list stops watching; an empty
// number refuses the action), "pickup" picks up the ringing call of "target".
// False, nothing changed, for any other type or a pickup without a target.
bool apply_presence_action(Core &core, const ActionJson &action);
// A lamp event: every watched entry of that number takes the new state.
void apply_presence_event(Core &core, const SipEvent::Presence &event);
// [{"number", "state"}, …] in the watched order.
nlohmann::json presence_json(const Core &core);

// {"calls": snapshot, "lines": [{"message", "state"}, …], "presence": […]}, compact.
std::string state_json(const Core &core);

// The pending effects as a compact JSON array, oldest first; leaves none.
std::string take_effects_json(Core &core);

// accounts[0], or "Aucun compte configuré".
Result<SipAccount> first_account(const Core &core);

// ---- Results of the service operations, as compact JSON texts ----

// {"error": message, "ok": false}
std::string failure_json(std::string_view message);
// {"from_number", "ok": true, "threads"} or the failure.
std::string sms_list_json(const Result<SmsInbox> &result);
// {"ok": true} or the failure.
std::string sms_send_json(const Result<std::monostate> &result);
// {"accounts", "ok": true} or the failure.
std::string provision_json(const Result<std::vector<SipAccount>> &result);

// Runs request for each line in order and stops at the first failure, whose
// message is returned; {"ok": true} when every line succeeded. No line gives
// "Aucun compte configuré" without any request.
using LineRequest = std::function<Result<std::monostate>(const SipAccount &line)>;
std::string request_each_line(const std::vector<SipAccount> &accounts, const LineRequest &request);

}  // namespace norvo::mobile
