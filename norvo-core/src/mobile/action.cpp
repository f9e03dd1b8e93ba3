// The front end's JSON actions and their mapping onto the call model's actions.
#include "mobile/core.h"

#include "common/text.h"

namespace norvo::mobile {

// Fails in two stages, first on the text and then on the fields, and either one ends as nullopt,
// so callers can't tell bad JSON from a wrong field.
std::optional<ActionJson> parse_action_json(std::string_view text)
{
    auto parsed = parse_json_strict(text);
    if (!parsed.ok() || !parsed.value().is_object())
        return std::nullopt;
    auto action = read_json<ActionJson>(parsed.value());
    if (!action.ok())
        return std::nullopt;
    return std::move(action.value());
}

std::optional<CallAction> to_call_action(const ActionJson &a)
{
    // The comparisons are exact and case-sensitive: "Hold" matches nothing and ends in the final
    // nullopt.
    const std::string_view type = a.type;
    if (type == "answer")
        return CallAction{CallAction::Answer{a.call}};
    if (type == "hangup")
        return CallAction{CallAction::Hangup{a.call}};
    if (type == "hangup_all")
        return CallAction{CallAction::HangupAll{}};
    if (type == "hold")
        return CallAction{CallAction::Hold{a.call}};
    if (type == "resume")
        return CallAction{CallAction::Resume{a.call}};
    if (type == "dial")
        return CallAction{CallAction::Dial{a.target}};
    if (type == "merge")
        return CallAction{CallAction::Merge{}};
    if (type == "connect")
        return CallAction{CallAction::Connect{a.held, a.consult}};
    if (type == "transfer")
        return CallAction{CallAction::Transfer{a.call, a.target}};
    if (type == "dtmf") {
        // next_code_point reads the byte at index 0, so an empty digit has to be refused first.
        if (a.digit.empty())
            return std::nullopt;
        size_t i = 0;
        return CallAction{CallAction::Dtmf{a.call, next_code_point(a.digit, i)}};
    }
    if (type == "mute")
        return CallAction{CallAction::ToggleMute{}};
    // "reconnect" would also end here; apply_action_json handles it before calling this function
    // because it is no action of the call model.
    return std::nullopt;
}

}  // namespace norvo::mobile
