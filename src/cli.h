// The command line and the "norvo-telecom:" deep link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/screen.h"

namespace norvo {

// Options of the headless smoke test.
struct SmokeOptions {
    std::string finish = "hangup";   // "hangup", "connect" or "merge"
    std::string dtmf;
    std::optional<std::string> second;
    std::uint32_t expect_calls = 0;
    bool wait_incoming = false;
};

struct CommandLine {
    std::optional<std::string> provision;
    std::optional<std::string> dial;
    std::optional<Screen> tab;
    bool smoke = false;
    bool list_audio = false;  // "--list-audio" seen: the scan stopped there
    bool hidden = false;      // "--hidden": start in the notification area (login start)
    SmokeOptions smoke_options;
};

// Examines args from the second one on (the first is the program path).
CommandLine parse_command_line(const std::vector<std::string> &args);

// The provisioning link carried by a "norvo-telecom:" argument, if any.
std::optional<std::string> decode_deep_link(std::string_view arg);

}  // namespace norvo
