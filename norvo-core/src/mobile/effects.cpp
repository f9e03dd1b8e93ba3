// The call model's effects as the JSON objects a front end carries out.
#include "mobile/core.h"

namespace norvo::mobile {

// Each object carries a "type" by which the front end tells effects apart. These strings are a
// contract separate from the C++ names: FocusLine is sent as "active_line" and CallsEnded as
// "all_ended", so renaming a C++ type must leave its string alone.
nlohmann::json effect_json(const CallEffect &effect)
{
    using nlohmann::json;
    // There is no generic handler here, unlike in apply_event: a new kind of CallEffect fails to
    // compile until it is given a JSON form.
    return std::visit(overloaded{
                          [](const CallEffect::StartRinging &e) {
                              // Every inner pair starts with a string, which is what makes
                              // nlohmann::json build an object from these braces instead of an
                              // array.
                              return json{{"type", "ring"}, {"waiting", e.waiting}};
                          },
                          [](const CallEffect::StopRinging &) { return json{{"type", "stop_ring"}}; },
                          [](const CallEffect::NotifyIncoming &e) {
                              return json{{"type", "incoming"}, {"call", e.call}, {"peer", e.peer},
                                          {"name", e.name},     {"line", e.line}};
                          },
                          [](const CallEffect::FocusLine &e) {
                              return json{{"type", "active_line"}, {"line", e.line}};
                          },
                          [](const CallEffect::AddHistory &e) {
                              return json{{"type", "history"},
                                          {"direction", e.direction},
                                          {"peer", e.peer},
                                          {"duration_secs", e.duration_secs}};
                          },
                          [](const CallEffect::CallsEnded &) { return json{{"type", "all_ended"}}; },
                          [](const CallEffect::Log &e) { return json{{"type", "log"}, {"message", e.text}}; },
                      },
                      effect.kind);
}

}  // namespace norvo::mobile
