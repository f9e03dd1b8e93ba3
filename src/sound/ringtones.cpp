// ringtones.cpp: synthesis of the ringtones and key tones, their WAV images, and
// the rules that decide which sound may cut which.
#include "sound/ringtones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "common/json_read.h"

namespace norvo {

std::string_view RingtonePreset::label() const
{
    switch (kind_) {
    case ClassiqueNorvo: return "Classique Norvo Télécom (par défaut)";
    case BureauNordAm: return "Téléphone de bureau (Amérique du Nord 440/480 Hz)";
    case CarillonDoux: return "Carillon mélodique doux (Do-Mi-Sol)";
    case ImpulsionModerne: return "Impulsion moderne cristalline";
    case UrgenceDistincte: return "Sonnerie vive haute priorité";
    }
    // With no default case, a compiler can warn when a new Kind is not handled; only a value
    // outside the enum gets here.
    return {};
}

std::string_view RingtonePreset::description() const
{
    switch (kind_) {
    case ClassiqueNorvo: return "Double cadence professionnelle claire et agréable";
    case BureauNordAm: return "Timbre téléphonique nord-américain traditionnel";
    case CarillonDoux: return "Trois notes harmoniques douces pour environnement calme";
    case ImpulsionModerne: return "Bips courts modernes espacés";
    case UrgenceDistincte: return "Cadence rapide très audible même de loin";
    }
    return {};
}

std::string_view RingtonePreset::name() const
{
    switch (kind_) {
    case ClassiqueNorvo: return "ClassiqueNorvo";
    case BureauNordAm: return "BureauNordAm";
    case CarillonDoux: return "CarillonDoux";
    case ImpulsionModerne: return "ImpulsionModerne";
    case UrgenceDistincte: return "UrgenceDistincte";
    }
    return {};
}

std::optional<RingtonePreset> RingtonePreset::from_name(std::string_view name)
{
    // The match is case-sensitive and covers ALL only, so a Kind left out of ALL could be named
    // but not read back.
    for (const RingtonePreset preset : ALL)
        if (preset.name() == name)
            return preset;
    return std::nullopt;
}

Result<RingtonePreset> read_ringtone_preset(const nlohmann::json &value)
{
    if (!value.is_string())
        return Failure{"texte attendu, " + json_detail::type_name(value) + " trouvé"};
    const auto &text = value.get_ref<const std::string &>();
    if (auto preset = RingtonePreset::from_name(text))
        return *preset;
    return Failure{"sonnerie inconnue : " + json_detail::quoted(text)};
}

namespace {

// Everything below is single precision on purpose: the buffers are defined by
// float arithmetic, down to which side of a pitch change a sample falls on.
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

float angular(float hz)
{
    return TWO_PI * hz;
}

float seconds(std::size_t i)
{
    return static_cast<float>(i) / static_cast<float>(SOUND_RATE);
}

// A pitch that alternates every 1/`per_second` s. Callers keep t from the start
// of the buffer, so a change of pitch does not restart the sine's phase.
float alternating_pitch(float t, float per_second, float even_hz, float odd_hz)
{
    return static_cast<int>(per_second * t) % 2 == 0 ? even_hz : odd_hz;
}

// Two bursts, 0 to 0.42 s and 0.58 to 1.05 s, then silence. The pitch swaps every 1/24 s on the
// buffer's clock, so at 0.58 s the slot is 13 (24 * 0.58 = 13.92), an odd one, and the second
// burst opens on 659.25 Hz. The weights 0.75 and 0.25 keep the sum within 1.
float classique_norvo(float t)
{
    if (!(t < 0.42f || (0.58f <= t && t < 1.05f)))
        return 0.0f;
    const float f = alternating_pitch(t, 24.0f, 523.25f, 659.25f);
    return 0.75f * std::sin(angular(f) * t) + 0.25f * std::sin(angular(2.0f * f) * t);
}

// One 1.4 s burst of both tones, halved so that their sum stays within 1. The envelope rises over
// 30 ms and falls over the last 50 ms, so neither end jumps; at 1.375 s it is 0.025 / 0.05 = 0.5.
float bureau_nord_am(float t)
{
    if (!(t < 1.4f))
        return 0.0f;
    float envelope = 1.0f;
    if (t < 0.03f)
        envelope = t / 0.03f;
    else if (t > 1.35f)
        envelope = (1.4f - t) / 0.05f;
    return 0.5f * (std::sin(angular(440.0f) * t) + std::sin(angular(480.0f) * t)) * envelope;
}

// Notes start 0.28 s apart and last 0.75 s, so up to three overlap: at 0.6 s the first three sound
// together. Each runs on tau, the time since its own onset, so its sine starts from zero. The
// decay leaves about 3% of a note at 0.75 s (exp(-3.375)), which keeps the cut there small.
float carillon_doux(float t)
{
    constexpr std::array<float, 4> onsets{0.0f, 0.28f, 0.56f, 0.84f};
    constexpr std::array<float, 4> notes{523.25f, 659.25f, 783.99f, 1046.5f};   // C5 E5 G5 C6
    float sum = 0.0f;
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        if (!(onsets[k] <= t && t < onsets[k] + 0.75f))
            continue;
        const float tau = t - onsets[k];
        sum += 0.55f * std::min(tau / 0.015f, 1.0f) * std::exp(-4.5f * tau) * std::sin(angular(notes[k]) * tau);
    }
    return sum;
}

// Three beeps of 140 ms with 80 ms between them, the last ending at 0.58 s. They never overlap, so
// the sum holds one beep at most. A 10 ms rise times a linear fall shapes each: halfway, at tau =
// 0.07, the level is 0.5.
float impulsion_moderne(float t)
{
    constexpr std::array<float, 3> onsets{0.0f, 0.22f, 0.44f};
    float sum = 0.0f;
    for (const float onset : onsets) {
        if (!(onset <= t && t < onset + 0.14f))
            continue;
        const float tau = t - onset;
        sum += std::min(tau / 0.01f, 1.0f) * (1.0f - tau / 0.14f) * std::sin(angular(880.0f) * tau);
    }
    return sum;
}

// Swaps pitch every 1/14 s, about 71 ms, at full amplitude for 1.2 s; the rest of the buffer is
// silent.
float urgence_distincte(float t)
{
    if (!(t < 1.2f))
        return 0.0f;
    return std::sin(angular(alternating_pitch(t, 14.0f, 783.99f, 987.77f)) * t);
}

float preset_signal(RingtonePreset preset, float t)
{
    switch (preset) {
    case RingtonePreset::ClassiqueNorvo: return classique_norvo(t);
    case RingtonePreset::BureauNordAm: return bureau_nord_am(t);
    case RingtonePreset::CarillonDoux: return carillon_doux(t);
    case RingtonePreset::ImpulsionModerne: return impulsion_moderne(t);
    case RingtonePreset::UrgenceDistincte: return urgence_distincte(t);
    }
    return 0.0f;
}

struct Dtmf {
    float low_hz;
    float high_hz;
};

// The position in keys selects the pair, three keys to a row: '0' is at 10, so row 10 / 3 = 3 (941
// Hz) and column 10 % 3 = 1 (1336 Hz). Reordering keys would change the tones.
std::optional<Dtmf> dtmf_pair(char key)
{
    constexpr std::string_view keys = "123456789*0#";
    constexpr std::array<float, 4> rows{697.0f, 770.0f, 852.0f, 941.0f};
    constexpr std::array<float, 3> columns{1209.0f, 1336.0f, 1477.0f};
    const auto at = keys.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    return Dtmf{rows[at / 3], columns[at % 3]};
}

void put_u16(WavImage &out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(WavImage &out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
}

void put_tag(WavImage &out, std::string_view tag)
{
    out.insert(out.end(), tag.begin(), tag.end());
}

}  // namespace

WavImage wav_pcm16(const std::vector<std::int16_t> &samples)
{
    const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
    WavImage out;
    out.reserve(44 + std::size_t{data_bytes});
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes plus the
    // samples.
    put_u32(out, data_bytes + 36);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);      // format chunk size
    put_u16(out, 1);       // PCM
    put_u16(out, 1);       // one channel
    put_u32(out, 44100);
    put_u32(out, 88200);   // bytes per second
    put_u16(out, 2);       // bytes per frame
    put_u16(out, 16);      // bits per sample
    put_tag(out, "data");
    put_u32(out, data_bytes);
    // The cast keeps the two's complement bits, so -1 is written as ff ff.
    for (const std::int16_t s : samples)
        put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::vector<std::int16_t> synthesize_ringtone(RingtonePreset preset, std::uint8_t volume)
{
    // The signals stay within 1, so this sets the peak: volume 50 gives 0.5 * 0.45 = 0.225, or
    // 7372 after scaling and truncation.
    const float gain = static_cast<float>(std::min<std::uint8_t>(volume, 100)) / 100.0f * RINGTONE_LEVEL;
    std::vector<std::int16_t> samples(RINGTONE_SAMPLES);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float value = preset_signal(preset, seconds(i)) * gain * 32767.0f;
        samples[i] = static_cast<std::int16_t>(std::clamp(value, -32767.0f, 32767.0f));
    }
    return samples;
}

std::optional<std::vector<std::int16_t>> synthesize_dtmf(char key)
{
    const auto pair = dtmf_pair(key);
    if (!pair)
        return std::nullopt;
    const float low = angular(pair->low_hz);
    const float high = angular(pair->high_hz);
    // The highest index, which makes the two fades mirror each other: i = 110 and i = 6504 both
    // give 110 / 220 = 0.5.
    constexpr std::size_t last = DTMF_SAMPLES - 1;
    std::vector<std::int16_t> samples(DTMF_SAMPLES);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = seconds(i);
        // Linear fade over the first and last 220 samples; the end samples are 0.
        const float envelope =
            std::min(static_cast<float>(std::min(i, last - i)) / static_cast<float>(DTMF_FADE_SAMPLES), 1.0f);
        const float value = (std::sin(low * t) + std::sin(high * t)) * 0.5f * envelope * DTMF_LEVEL * 32767.0f;
        samples[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
    }
    return samples;
}

void play_ringtone(SoundOutput &out, RingtonePreset preset, std::uint8_t volume, bool looping)
{
    // Synthesis is the slow part: done before taking the lock.
    auto image = std::make_shared<const WavImage>(wav_pcm16(synthesize_ringtone(preset, volume)));
    const std::lock_guard lock(ACTIVE_WAV.lock);
    // Set under the lock that play_dtmf holds while it tests the flag, so a key tone cannot slip
    // in between this line and the start of the ringtone. A one-shot preview stores false and can
    // therefore be cut.
    RINGING = looping;
    out.stop();
    // Copied before the move below, which empties image. The previous image is let go only after
    // stop().
    ACTIVE_WAV.image = image;
    out.play(std::move(image), looping);
}

void stop_ringtone(SoundOutput &out)
{
    // This write takes no lock, which is why RINGING has to be atomic.
    RINGING = false;
    out.stop();
}

void play_dtmf(SoundOutput &out, char key)
{
    auto samples = synthesize_dtmf(key);
    if (!samples)
        return;
    const std::lock_guard lock(ACTIVE_WAV.lock);
    // A key press never cuts a ringing call's tone.
    if (RINGING)
        return;
    out.stop();
    auto image = std::make_shared<const WavImage>(wav_pcm16(*samples));
    ACTIVE_WAV.image = image;
    out.play(std::move(image), false);
}

void play_ringtone(RingtonePreset preset, std::uint8_t volume, bool looping)
{
    // The first call to system_sound_output builds the player; later calls from these three
    // overloads share it.
    play_ringtone(system_sound_output(), preset, volume, looping);
}

void stop_ringtone()
{
    stop_ringtone(system_sound_output());
}

void play_dtmf(char key)
{
    play_dtmf(system_sound_output(), key);
}

}  // namespace norvo
