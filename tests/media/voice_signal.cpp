// voice_signal.cpp: the synthetic talker and the echo path.
#include "voice_signal.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds a repeatable speech-like signal at 16 kHz, adds its delayed reflections to a buffer and
// measures levels. The voice is a sum of sine harmonics weighted by formant gains, then scaled to
// the requested level once all syllables exist. Random choices come from one seeded generator, so
// adding or reordering draws changes the talker that a seed gives.
constexpr double RATE = 16000.0;
constexpr double PI = 3.14159265358979323846;

// A small deterministic generator, so a failing run can be replayed.
struct Lcg {
    uint32_t state;
    double next()   // uniform in [0, 1)
    {
        // Unsigned arithmetic wraps modulo 2^32; the top 24 bits divided by 2^24 keep the result
        // below 1.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    }
};

double formant_gain(double f, const double (&formants)[3])
{
    double g = 0.02;
    const double widths[3] = {90, 120, 180};
    for (int i = 0; i < 3; ++i) {
        const double d = (f - formants[i]) / widths[i];
        g += std::exp(-0.5 * d * d) / (1 + i);
    }
    return g;
}

}  // namespace

std::vector<float> make_voice(size_t samples, double pitch_hz, unsigned seed, double rms)
{
    std::vector<float> out(samples, 0.0f);
    std::vector<char> voiced(samples, 0);
    Lcg rng{seed * 2654435761u + 1};
    double phase = 0;
    size_t at = static_cast<size_t>(rng.next() * 0.1 * RATE);
    while (at < samples) {
        const size_t len = static_cast<size_t>((0.15 + 0.2 * rng.next()) * RATE);
        const double formants[3] = {350 + 500 * rng.next(), 900 + 1400 * rng.next(), 2300 + 700 * rng.next()};
        const double glide = 0.8 + 0.4 * rng.next();
        for (size_t i = 0; i < len && at + i < samples; ++i) {
            const double t = double(i) / double(len);
            const double f0 = pitch_hz * (glide + 0.15 * t) * (1 + 0.03 * std::sin(2 * PI * 5 * double(i) / RATE));
            phase += 2 * PI * f0 / RATE;
            double v = 0;
            // The 7000 Hz limit stays under the 8 kHz Nyquist frequency, so harmonics don't alias:
            // at f0 = 120 the last is k = 58. The loop needs a positive f0 to end.
            for (int k = 1; k * f0 < 7000; ++k)
                v += formant_gain(k * f0, formants) * std::sin(k * phase);
            v += 0.05 * (rng.next() - 0.5);
            const double env = std::sin(PI * t);   // the syllable's rise and fall
            out[at + i] = static_cast<float>(v * env);
            voiced[at + i] = 1;
        }
        at += len + static_cast<size_t>((0.06 + 0.14 * rng.next()) * RATE);
    }
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < samples; ++i) {
        if (voiced[i]) {
            sum += double(out[i]) * out[i];
            ++n;
        }
    }
    // Pauses are left out of the mean, so they don't raise the voiced level; with nothing voiced
    // the scale is 0.
    const double scale = n && sum > 0 ? rms / std::sqrt(sum / double(n)) : 0;
    for (float &v : out)
        v = static_cast<float>(v * scale);
    return out;
}

void add_echo(const std::vector<float> &far, const EchoPath &path, size_t from, size_t count, float *out)
{
    const struct { double after_ms, gain; } taps[] = {{0, 1.0}, {3, 0.45}, {7, -0.25}, {12, 0.12}};
    for (const auto &tap : taps) {
        // A 10 ms path delay puts the 3 ms tap 208 samples back.
        const auto lag = static_cast<long>((path.delay_ms + tap.after_ms) * RATE / 1000.0);
        for (size_t i = 0; i < count; ++i) {
            // Signed, so samples before the start of far go negative and are skipped instead of
            // wrapping.
            const long src = static_cast<long>(from + i) - lag;
            if (src >= 0 && src < static_cast<long>(far.size()))
                out[i] += static_cast<float>(path.gain * tap.gain * far[static_cast<size_t>(src)]);
        }
    }
}

double power_db(const float *x, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(x[i]) * x[i];
    return count && sum > 0 ? 10 * std::log10(sum / double(count)) : -200.0;
}

double power_db(const int16_t *x, size_t count)
{
    std::vector<float> f(x, x + count);
    return power_db(f.data(), count);
}

int16_t to_sample(float v)
{
    // Clamps before narrowing: 40000 becomes 32767, not a negative sample.
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}
