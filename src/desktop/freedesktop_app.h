// org.freedesktop.Application on the phone's bus object, /ca/norvotelecom/Phone
// (the bus name with dots turned into slashes, where launchers look for it):
// what a desktop calls to activate the program, to open addresses with it or
// to run one of its actions. Each call becomes a HandedStart, exactly as a
// later start's command line does, so the window's thread treats both alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/single_instance.h"

struct _GVariant;
struct _GDBusMethodInvocation;

namespace norvo {

inline constexpr const char *APPLICATION_INTERFACE = "org.freedesktop.Application";

// The command-line arguments standing for the addresses given to Open:
// "sip:", "sips:" and "tel:" give "--dial" with the number as written (a SIP
// address whose user part is not a phone number keeps its host:
// "alice@pbx.example"); a
// "norvo-telecom:" link is kept as it is. nullopt names nothing usable: an
// empty list, or an address of another scheme or with nothing to dial.
std::optional<std::vector<std::string>> arguments_for_uris(const std::vector<std::string> &uris);

// The arguments for an action: "show" none, "dial" and "tab" their one text
// parameter after "--dial" or "--tab". nullopt for an unknown action or a
// missing parameter.
std::optional<std::vector<std::string>> arguments_for_action(std::string_view action,
                                                             const std::vector<std::string> &parameters);

// The interface's introspection XML, for registering the object.
const char *application_interface_xml();

// Bus thread: answers one call of the interface's methods (parameters as the
// interface declares them), queuing its start in `handed`, or an error in
// French for input it cannot act on.
void answer_application_call(const char *method, _GVariant *parameters, _GDBusMethodInvocation *invocation,
                             HandedArguments &handed);

// The activation an a{sv} platform-data dictionary carries.
Activation activation_from_platform_data(_GVariant *platform_data);

}  // namespace norvo
