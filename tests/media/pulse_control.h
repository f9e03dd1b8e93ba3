// Test support: a private PulseAudio server that a test can stop (as a crash
// or a restart would) and start again on the same socket, and the server's
// view of our streams through pactl.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Null sinks "spk" and "line", null source "mic", like PrivatePulse. The
// constructor only prepares the folder and PULSE_SERVER; start() runs it.
class RestartablePulse {
public:
    RestartablePulse();
    ~RestartablePulse();
    RestartablePulse(const RestartablePulse &) = delete;
    RestartablePulse &operator=(const RestartablePulse &) = delete;

    // Starts the server and waits (at most 10 s) until a client can connect.
    bool start();
    // Kills the server (SIGKILL when `crash`, else SIGTERM) and waits for it.
    void stop(bool crash);
    const std::string &log() const { return log_path_; }

private:
    std::string dir_, sock_, log_path_;
    int pid_ = -1;
};

// Runs `pactl <args>` on the current server; its standard output, or "" on failure.
std::string pactl(const std::string &args);
// `pactl -f json list <what>` parsed ("sink-inputs", "sinks"…); an empty array on failure.
nlohmann::json pactl_list(const std::string &what);
// Our stream (application.icon_name "norvo-telecom", the given media.name)
// among the sink inputs or source outputs; null when there is none. pactl's
// JSON gives "(null)" for texts beyond ASCII, so the name is no key here.
nlohmann::json find_stream(const std::string &what, const std::string &media_name);
// The name of the sink (or source) with that index; "" when unknown.
std::string device_name(const std::string &what, int index);
