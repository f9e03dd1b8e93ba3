// Starting the phone at login: an XDG autostart entry that runs it hidden in the
// notification area. The file's presence is the setting.
#pragma once

#include <optional>
#include <string>

namespace norvo {

// $XDG_CONFIG_HOME/autostart/norvo-telecom.desktop (~/.config when the variable
// is unset or relative); empty when there is no home either.
std::string autostart_entry_path();

// The entry that starts `program` with "--hidden".
std::string autostart_entry_text(const std::string &program);

bool autostart_enabled();

// Writes or removes the entry; a French message when that fails.
std::optional<std::string> set_autostart(bool enabled);

}  // namespace norvo
