// Test support: a private sound server for the audio tests, PulseAudio or
// PipeWire (pipewire, wireplumber and pipewire-pulse on a D-Bus session of
// their own), each in a temporary folder of its own so that tests running in
// parallel never share a socket.
#pragma once

#include <string>
#include <vector>

enum class SoundServerKind { PulseAudio, PipeWire };

// The server the tests of this process run on: NORVO_TEST_SOUND_SERVER=pipewire
// selects PipeWire, anything else (or nothing) PulseAudio.
SoundServerKind test_sound_server();
const char *sound_server_name(SoundServerKind kind);

// Null sinks "spk" ("Test_Speaker", the default) and "line" ("Test_Line",
// whose monitor serves as a microphone fed by TonePlayer), null source "mic"
// ("Test_Mic", the default). The constructor prepares the folder and points
// PULSE_SERVER at it while the object lives; start() runs the server.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(SoundServerKind kind = test_sound_server());
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    // Starts whatever is not running and waits (10 s at most) until a client
    // connects and the default devices are set.
    bool start();
    // Stops the process that speaks the PulseAudio protocol to the phone
    // (pulseaudio, or pipewire-pulse with PipeWire itself left running):
    // SIGKILL when `crash`, else SIGTERM; waits for it.
    void stop_front(bool crash);
    // Stops every process, the front first.
    void stop();

    SoundServerKind kind() const { return kind_; }
    const std::string &log() const { return log_path_; }

private:
    struct Process {
        std::string name;
        int pid = -1;
    };
    bool start_back();
    bool start_front();
    int spawn(const std::vector<std::string> &argv);
    void write_pipewire_config();
    static void end(Process &p, int signal);

    SoundServerKind kind_;
    std::string dir_, sock_, log_path_;
    std::vector<Process> back_;   // PipeWire only: D-Bus, pipewire, wireplumber
    Process front_;
};
