// Keeps the installed program current. A worker thread reads the provider's update
// manifest shortly after start, and when it names a newer version downloads the
// setup program into a private folder, keeping it only when its SHA-256 matches
// the manifest. Each step reaches the window as an UpdateState through a queue.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/channel.h"

namespace norvo {

inline constexpr std::string_view CURRENT_VERSION = "1.1.3";

// The manifest published next to the setup program.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> min_version;
    std::string url;
    std::optional<std::string> sha256;  // hex; a download that does not match it is never kept
    std::optional<std::string> changelog;
    bool mandatory = false;

    bool operator==(const UpdateInfo &) const = default;
};

struct UpdateState {
    struct Idle {};
    struct Checking {};
    struct Available {
        UpdateInfo info;
    };
    struct Downloading {
        std::string version;
        float progress = 0.1f;
    };
    struct Ready {
        std::string path;  // the setup program, complete and verified
        std::string version;
        std::optional<std::string> changelog;
    };
    struct Failed {
        std::string message;  // French
    };
    std::variant<Idle, Checking, Available, Downloading, Ready, Failed> state;
};

using UpdateReceiver = Channel<UpdateState>::Receiver;

struct UpdaterSettings {
    std::chrono::milliseconds start_delay{3000};  // lets the window come up first
};

// Starts the detached worker and returns the receiving end at once. The worker
// sends Checking, then Idle or Failed; or Checking, Available, Downloading, then
// Ready or Failed; and ends. Called once per process.
UpdateReceiver start_updater_thread(UpdaterSettings settings = {});

// True when candidate is a newer version than current: dotted numbers compared
// one by one; a piece's leading digits count, a piece without any is left out.
bool is_newer(std::string_view candidate, std::string_view current);

// "norvo-telecom-update" in the system's temporary folder.
std::string update_folder();

// "NorvoTelecom-Setup-v<version>.exe", every character of the version outside
// A–Z a–z 0–9 . - _ replaced by "_", so the name stays one plain file name.
std::string setup_file_name(std::string_view version);

// What the restart runs once this process has ended: after `delay`, the setup
// silently ("/SILENT /CURRENTUSER /NORESTART"), waiting for it to finish, then
// the program again.
struct RestartCommand {
    std::string setup_path;
    std::string program_path;
    std::chrono::milliseconds delay{400};
};

// The restart of the running program: its own executable, 400 ms.
RestartCommand restart_command_for(const std::string &setup_path);

// Starts the command in a detached shell of its own session that outlives this
// process. The paths reach the shell as arguments, never as command text. False
// when the shell could not be started.
bool start_restart_command(const RestartCommand &command);

// Starts the restart command (a failure to start it is ignored) and ends the
// process at once with status 0: no saving, no engine shutdown. GUI thread.
[[noreturn]] void apply_update_and_restart(const std::string &setup_path);
[[noreturn]] void apply_update_and_restart(const RestartCommand &command);

}  // namespace norvo
