// The sounds the program makes by itself: the ringtone of an incoming call (five
// presets) and the short tone of a keypad key. Each is computed on demand as
// 16-bit mono PCM at 44,100 samples per second and played from an in-memory WAV
// image. One sound plays at a time: starting one first stops the previous one.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "sound/sound_player.h"

namespace norvo {

class RingtonePreset {
public:
    enum Kind : std::uint8_t { ClassiqueNorvo, BureauNordAm, CarillonDoux, ImpulsionModerne, UrgenceDistincte };
    // In ordinal order, which is the order shown to the user.
    static constexpr std::array<Kind, 5> ALL{ClassiqueNorvo, BureauNordAm, CarillonDoux, ImpulsionModerne,
                                             UrgenceDistincte};

    constexpr RingtonePreset(Kind kind = ClassiqueNorvo) : kind_(kind) {}
    constexpr operator Kind() const { return kind_; }

    std::string_view label() const;
    std::string_view description() const;
    // The name stored in the configuration, e.g. "ClassiqueNorvo".
    std::string_view name() const;
    // The preset whose name is exactly `name`.
    static std::optional<RingtonePreset> from_name(std::string_view name);

private:
    Kind kind_;
};

// The configuration's "ringtone" value: a string holding a preset's name. Anything
// else fails with a French cause ("sonnerie inconnue : ...").
Result<RingtonePreset> read_ringtone_preset(const nlohmann::json &value);

inline constexpr std::uint32_t SOUND_RATE = 44100;
// 2.6 s at 44,100/s, as the single-precision product truncates it (not 114,660).
inline constexpr std::size_t RINGTONE_SAMPLES = static_cast<std::size_t>(2.6f * 44100.0f);
static_assert(RINGTONE_SAMPLES == 114659);
inline constexpr std::size_t DTMF_SAMPLES = 6615;     // 150 ms
inline constexpr std::size_t DTMF_FADE_SAMPLES = 220;
inline constexpr float RINGTONE_LEVEL = 0.45f;        // at volume 100
inline constexpr float DTMF_LEVEL = 0.35f;            // whatever the volume settings

// The last image handed to the sound output. It stays here until the next sound
// replaces it (stop_ringtone keeps it), so the output can read it while it plays.
struct ActiveWav {
    std::mutex lock;
    std::shared_ptr<const WavImage> image;   // null until the first sound
};
inline ActiveWav ACTIVE_WAV;
// True while a looping ringtone plays; key tones are then suppressed.
inline std::atomic<bool> RINGING{false};

// The canonical 44-byte RIFF/WAVE header (PCM, one channel, 44,100/s, 16 bits)
// followed by the samples, little-endian; exactly 44 + 2n bytes.
WavImage wav_pcm16(const std::vector<std::int16_t> &samples);

// The preset's 2.6 s buffer at `volume` percent (above 100 counts as 100).
std::vector<std::int16_t> synthesize_ringtone(RingtonePreset preset, std::uint8_t volume);
// The key's 150 ms tone pair; nothing for a key other than 0-9, '*' and '#'.
std::optional<std::vector<std::int16_t>> synthesize_dtmf(char key);

// Synthesises the preset and starts it (stopping what plays) on `out`; returns at
// once. Any thread.
void play_ringtone(SoundOutput &out, RingtonePreset preset, std::uint8_t volume, bool looping);
// Clears RINGING and stops whatever plays (ringtone, preview or key tone). Takes
// no lock; ACTIVE_WAV keeps its image.
void stop_ringtone(SoundOutput &out);
// Plays the key's tone, cutting a preview or another key tone, but never a looping
// ringtone. Other characters are ignored and stop nothing.
void play_dtmf(SoundOutput &out, char key);

// The same on the process's player (system_sound_output()).
void play_ringtone(RingtonePreset preset, std::uint8_t volume, bool looping);
void stop_ringtone();
void play_dtmf(char key);

}  // namespace norvo
