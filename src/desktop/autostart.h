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

// The program an entry must start, given the running program's path as
// /proc/self/exe reads (empty when unreadable) and $PATH (null when unset).
// After an upgrade replaced the running file, the kernel adds " (deleted)" to
// its path: the mark is dropped, and when no program is left there, the
// installed one is named instead (the first "norvo-telecom" on the PATH, then
// /usr/bin/norvo-telecom, then the bare name).
std::string autostart_program(const std::string &running, const char *path_env);

// Writes or removes the entry; a French message when that fails.
std::optional<std::string> set_autostart(bool enabled);

// At each start while the entry exists: writes it again when it does not name
// the program autostart_program() finds, so that it never names a program an
// upgrade removed. A French message when that fails.
std::optional<std::string> refresh_autostart();

}  // namespace norvo
