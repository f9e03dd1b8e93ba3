// Loss concealment on tones at 8 and 16 kHz: a concealed stretch sounds like
// what came before, fades to silence after about 60 ms, and joins the real
// audio on both sides without a click.
#include "codecs.h"
#include "loss_concealment.h"
#include "media_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double AMPLITUDE = 8000;

// Largest step between neighbouring samples in s[from, to).
double largest_step(const std::vector<int16_t> &s, size_t from, size_t to)
{
    double step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < s.size(); ++i)
        step = std::max(step, std::fabs(double(s[i]) - s[i - 1]));
    return step;
}

std::vector<int16_t> slice(const std::vector<int16_t> &s, size_t from, size_t n)
{
    return std::vector<int16_t>(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(from + n));
}

// 200 ms of tone, `lost_ms` concealed, then 100 ms of the tone again (real
// audio resumes where the far end is, not where the concealment was), fed in
// 10 ms chunks. Returns everything played.
std::vector<int16_t> tone_through_loss(uint32_t rate, double freq, size_t lost_ms)
{
    Concealer c = concealer_make(rate);
    const size_t chunk = rate / 100;
    std::vector<int16_t> out;
    size_t sample = 0;
    auto real = [&](size_t ms) {
        for (size_t k = 0; k < ms / 10; ++k) {
            std::vector<int16_t> pcm(chunk);
            fill_tone(pcm.data(), chunk, freq, AMPLITUDE, sample, rate);
            sample += chunk;
            conceal_receive(c, pcm.data(), chunk);
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
    };
    real(200);
    for (size_t k = 0; k < lost_ms / 10; ++k) {
        std::vector<int16_t> pcm(chunk);
        conceal_fill(c, pcm.data(), chunk);
        sample += chunk;
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    real(100);
    return out;
}

}  // namespace

TEST(LossConcealment, ToneThroughLossKeepsPitchFadesAndJoinsSmoothly)
{
    const struct { uint32_t rate; double freq; } cases[] = {
        {8000, 300}, {8000, 440}, {8000, 1000}, {16000, 300}, {16000, 700}, {16000, 2500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone " + std::to_string(int(c.freq)));
        const size_t ms = c.rate / 1000, start = 200 * ms;
        // The largest step a clean tone makes, and room for the joints.
        const double natural = AMPLITUDE * 2 * M_PI * c.freq / c.rate;
        const double allowed = 1.25 * natural + 200;

        // A short loss: the first 20 ms carry the tone at its frequency and level.
        const std::vector<int16_t> short_loss = tone_through_loss(c.rate, c.freq, 40);
        const std::vector<int16_t> first = slice(short_loss, start, 20 * ms);
        EXPECT_NEAR(estimate_frequency(first, c.rate), c.freq, c.freq * 0.03);
        EXPECT_GT(tone_amplitude(first, c.freq, c.rate), 0.7 * AMPLITUDE);
        // No click entering the loss, inside it, or where real audio resumes.
        EXPECT_LE(largest_step(short_loss, start - 5 * ms, start + 50 * ms), allowed);

        // A long loss fades to near-silence by 60 ms, then the audio fades back in.
        const std::vector<int16_t> long_loss = tone_through_loss(c.rate, c.freq, 100);
        EXPECT_LT(rms(slice(long_loss, start + 60 * ms, 40 * ms)), 0.01 * AMPLITUDE);
        EXPECT_GT(rms(slice(long_loss, start + 30 * ms, 10 * ms)),
                  rms(slice(long_loss, start + 50 * ms, 10 * ms)));
        EXPECT_LE(largest_step(long_loss, start - 5 * ms, start + 120 * ms), allowed);
        EXPECT_NEAR(tone_amplitude(slice(long_loss, start + 110 * ms, 40 * ms), c.freq, c.rate),
                    AMPLITUDE, 0.1 * AMPLITUDE);
    }
}

// Through the codecs: G.711 conceals at 8 kHz and upsamples, G.722 at 16 kHz;
// a lost frame after decoded audio is never silence, and before any audio it is.
TEST(LossConcealment, CodecsConcealAtTheMixRate)
{
    for (CodecKind kind : {CodecKind::PCMU, CodecKind::PCMA, CodecKind::G722}) {
        SCOPED_TRACE(codec_name(kind));
        CodecPtr enc = codec_alloc(kind), dec = codec_alloc(kind);
        int16_t pcm[FRAME_SAMPLES];
        codec_conceal_samples(*dec, pcm, FRAME_SAMPLES);
        EXPECT_EQ(rms(std::vector<int16_t>(pcm, pcm + FRAME_SAMPLES)), 0.0);
        for (size_t f = 0; f < 10; ++f) {
            fill_tone(pcm, FRAME_SAMPLES, 500, AMPLITUDE, f * FRAME_SAMPLES);
            uint8_t payload[MAX_PAYLOAD];
            const size_t len = codec_encode(*enc, pcm, payload);
            codec_decode_samples(*dec, payload, len, pcm, FRAME_SAMPLES);
        }
        codec_conceal_samples(*dec, pcm, FRAME_SAMPLES);
        const std::vector<int16_t> concealed(pcm, pcm + FRAME_SAMPLES);
        EXPECT_NEAR(estimate_frequency(concealed), 500, 20);
        EXPECT_GT(tone_amplitude(concealed, 500), 0.6 * AMPLITUDE);
    }
}
