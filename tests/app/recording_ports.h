// AppPorts that record what the application asks of the outside world, and let
// a test feed the engine's and the updater's queues.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/norvo_app.h"

namespace norvo::test {

struct TrayCall {
    int kind;
    std::string call, peer, name, info;
    bool operator==(const TrayCall &) const = default;
};

struct Ringtone {
    RingtonePreset preset;
    std::uint8_t volume;
    bool looping;
    bool operator==(const Ringtone &) const = default;
};

struct Recorder {
    std::vector<std::vector<SipAccount>> engine_starts;
    std::optional<Channel<SipEvent>::Sender> engine_tx;  // the last started engine's queue
    int engine_stops = 0;
    int engine_waits = 0;  // waits for a stopping engine to end
    int reregisters = 0;
    std::vector<std::pair<unsigned, std::string>> added_lines;  // slot, user
    std::vector<int> selected_lines;
    std::vector<std::pair<std::string, std::string>> audio_devices;
    std::vector<bool> audio_processing;   // every choice handed to the engine
    std::vector<std::string> commands;  // call commands, e.g. "answer c1"
    std::vector<std::vector<std::string>> watches;  // every watched list handed over
    std::vector<std::string> pickups;
    std::vector<Ringtone> ringtones;
    int ringtone_stops = 0;
    std::string dtmf_tones;  // keys whose tone was played, in order
    std::vector<TrayCall> tray_calls;
    int hides = 0;
    bool tray_started = false;
    bool tray_icon = false;
    bool hook_installed = false;
    std::optional<Channel<UpdateState>::Sender> update_tx;
    std::vector<std::string> installs;  // packages handed to the package system
    int restarts = 0;                   // restarts into the new program
    int engine_stops_at_restart = -1;   // engine stops counted when the restart came
    std::vector<AudioDevice> outputs{{"alsa_output.pci", "Haut-parleurs"}};
    std::vector<AudioDevice> inputs{{"alsa_input.pci", "Micro interne"}};

    void send(SipEvent event) { engine_tx->send(std::move(event)); }
};

AppPorts recording_ports(Recorder &r);

}  // namespace norvo::test
