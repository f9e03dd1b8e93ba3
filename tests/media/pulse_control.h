// Test support: a private sound server that a test can stop and start again,
// and the server's view of our streams through pactl.
#pragma once

#include "sound_server.h"

#include <nlohmann/json.hpp>

#include <string>

// The private sound server of sound_server.h (PulseAudio or PipeWire) as a
// test stops it (as a crash or a restart would) and starts it again on the
// same socket. The constructor only prepares the folder and PULSE_SERVER.
class RestartablePulse {
public:
    // Starts the server and waits (at most 10 s) until a client can connect.
    bool start() { return server_.start(); }
    // Kills the server's PulseAudio front (SIGKILL when `crash`, else
    // SIGTERM) and waits for it; PipeWire itself, under pipewire-pulse, runs on.
    void stop(bool crash) { server_.stop_front(crash); }
    // Stops every process of the server (PipeWire and its session manager too).
    void stop_all() { server_.stop(); }
    SoundServerKind kind() const { return server_.kind(); }
    const std::string &log() const { return server_.log(); }

private:
    PrivateSoundServer server_;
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
