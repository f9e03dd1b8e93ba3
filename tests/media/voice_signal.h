// voice_signal.h: a synthetic talker and an acoustic echo path, for the echo
// canceller's tests and benchmark (no recording, no speech synthesiser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `samples` samples at 16 kHz of a voiced signal shaped like speech: the
// harmonics of a gliding pitch near `pitch_hz` under three formants that move
// from syllable to syllable, syllables of 150-350 ms with pauses of
// 60-200 ms, a little breath noise. `rms` is the level while voiced. The same
// seed gives the same talker.
std::vector<float> make_voice(size_t samples, double pitch_hz, unsigned seed, double rms);

// A room seen from a laptop: the direct sound `delay_ms` late, attenuated by
// `gain`, then three weaker reflections over the next 12 ms.
struct EchoPath {
    double delay_ms = 0;
    double gain = 0.3;
};
// What the microphone hears of `far` through `path`, from sample `from` for
// `count` samples.
void add_echo(const std::vector<float> &far, const EchoPath &path, size_t from, size_t count, float *out);

// Power in dB of a span (mean square, floor -200 dB for silence).
double power_db(const float *x, size_t count);
double power_db(const int16_t *x, size_t count);

int16_t to_sample(float v);
