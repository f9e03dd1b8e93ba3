// Keeps the installed program current. A worker thread reads the provider's update
// manifest shortly after start, and when it names a newer version downloads the
// Debian package into a private folder, keeping it only when its SHA-256 (and,
// when the build carries a release key, its signature) matches the manifest.
// Each step reaches the window as an UpdateState through a queue. The package
// system installs the file (package_install.h); the program then starts again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/channel.h"

namespace norvo {

inline constexpr std::string_view CURRENT_VERSION = "1.1.3";

// The manifest published next to the package.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> min_version;
    std::string url;
    std::optional<std::string> sha256;  // hex; a download that does not match it is never kept
    std::optional<std::string> changelog;
    bool mandatory = false;
    std::optional<std::string> signature;  // base64 Ed25519 over the file; required when the build has a key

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
        std::string path;  // the package, complete and verified
        std::string version;
        std::optional<std::string> changelog;
        std::optional<std::string> install_error;  // French, after an installation that did not end well
    };
    struct Failed {
        std::string message;  // French
    };
    // After "Redémarrer et appliquer": the package system is installing the file.
    struct Installing {
        std::string version;
        std::optional<unsigned> percent;  // absent while the package system gives none
    };
    // No package system to hand the file to: the user installs it.
    struct InstallByHand {
        std::string path;
        std::string version;
    };
    // The new version is installed: the program stops cleanly and starts again.
    struct Installed {
        std::string version;
    };
    std::variant<Idle, Checking, Available, Downloading, Ready, Failed, Installing, InstallByHand, Installed> state;
};

using UpdateReceiver = Channel<UpdateState>::Receiver;

struct UpdaterSettings {
    std::chrono::milliseconds start_delay{3000};  // lets the window come up first
    std::string release_public_key;               // base64 Ed25519 key; empty: no signature is checked
};

// The settings of this build: a 3 s delay and the build's release key.
UpdaterSettings build_updater_settings();

// Starts the detached worker and returns the receiving end at once. The worker
// sends Checking, then Idle or Failed; or Checking, Available, Downloading, then
// Ready or Failed; and ends. A program not installed from the package only
// sends Idle, and asks nothing of the network. Called once per process.
UpdateReceiver start_updater_thread(UpdaterSettings settings = {});

// True when candidate is a newer version than current: dotted numbers compared
// one by one; a piece's leading digits count, a piece without any is left out.
bool is_newer(std::string_view candidate, std::string_view current);

// "norvo-telecom-update" in the system's temporary folder.
std::string update_folder();

// "norvo-telecom_<version>.deb", every character of the version outside
// A–Z a–z 0–9 . - _ replaced by "_", so the name stays one plain file name.
std::string package_file_name(std::string_view version);

// What the restart runs: once the process `wait_for_pid` has ended (so that the
// new program finds the session's phone gone), the program again.
struct RestartCommand {
    std::string program_path;
    int wait_for_pid = 0;
};

// The restart of the running program: its own executable, after this process.
RestartCommand restart_command_for_self();

// Starts the command in a detached shell of its own session that outlives this
// process. The path reaches the shell as an argument, never as command text.
// False when the shell could not be started.
bool start_restart_command(const RestartCommand &command);

// Starts the restart command (a failure to start it is ignored) and ends the
// process at once with status 0. The caller has stopped the lines and the tray.
[[noreturn]] void restart_program(const RestartCommand &command);

}  // namespace norvo
