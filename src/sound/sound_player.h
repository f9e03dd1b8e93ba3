// Playback of in-memory WAV images: ringtones, previews and key tones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvo {

using WavImage = std::vector<std::uint8_t>;

// Where the program's own sounds go. Both calls return at once and may be made
// from any thread. Starting a sound does not stop the previous one: callers stop
// first. An output that cannot play stays silent and reports nothing.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Plays a 16-bit PCM WAV image once, or over and over until stop(). The output
    // shares the image for as long as it reads it.
    virtual void play(std::shared_ptr<const WavImage> image, bool looping) = 0;
    virtual void stop() = 0;
};

// A SoundOutput on PulseAudio's default sink. One connection and one loop thread
// for the object's life; play() and stop() only take the loop lock, never wait
// for the server. Without a server (or when it goes away) sounds are dropped; the
// next play() tries to connect again.
class PulsePlayer final : public SoundOutput {
public:
    // `server`: a PulseAudio server address; empty means the usual one ($PULSE_SERVER...).
    explicit PulsePlayer(const std::string &server = {});
    ~PulsePlayer() override;
    PulsePlayer(const PulsePlayer &) = delete;
    PulsePlayer &operator=(const PulsePlayer &) = delete;

    void play(std::shared_ptr<const WavImage> image, bool looping) override;
    void stop() override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The process's player, made on first use and kept until the process ends.
SoundOutput &system_sound_output();

}  // namespace norvo
