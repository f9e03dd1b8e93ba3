// Codec round trips at the 16 kHz mix rate.
#include "codecs.h"
#include "media_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Encodes then decodes `frames` frames of a tone; returns the decoded audio
// without the first frames (codec and resampler settling).
std::vector<int16_t> round_trip(CodecKind kind, double freq, size_t frames, size_t &payload_len)
{
    // One instance per direction, kept for all frames, so state carries over from frame to frame.
    CodecPtr enc = codec_alloc(kind), dec = codec_alloc(kind);
    EXPECT_TRUE(enc && dec);
    std::vector<int16_t> out;
    int16_t in[FRAME_SAMPLES], pcm[FRAME_SAMPLES];
    uint8_t payload[MAX_PAYLOAD];
    for (size_t f = 0; f < frames; ++f) {
        // The offset keeps the phase continuous; restarting each frame at zero could add clicks
        // and false zero crossings.
        fill_tone(in, FRAME_SAMPLES, freq, 8000, f * FRAME_SAMPLES);
        payload_len = codec_encode(*enc, in, payload);
        EXPECT_EQ(codec_decode(*dec, payload, payload_len, pcm), FRAME_SAMPLES);
        // With 50 frames, 47 are kept: 47 * 320 = 15040 samples, or 0.94 s.
        if (f >= 3)
            out.insert(out.end(), pcm, pcm + FRAME_SAMPLES);
    }
    return out;
}

}  // namespace

TEST(Codecs, ToneSurvivesRoundTrip)
{
    const struct { CodecKind kind; double freq; } cases[] = {
        {CodecKind::G722, 1000}, {CodecKind::G722, 6000},   // wideband: above the G.711 band
        {CodecKind::PCMU, 1000}, {CodecKind::PCMA, 1000}, {CodecKind::PCMU, 3000},
    };
    for (const auto &c : cases) {
        size_t len = 0;
        const auto out = round_trip(c.kind, c.freq, 50, len);
        EXPECT_EQ(len, MAX_PAYLOAD) << codec_name(c.kind);   // 160 bytes per 20 ms for all three
        EXPECT_NEAR(estimate_frequency(out), c.freq, c.freq * 0.02) << codec_name(c.kind) << " " << c.freq;
        // A sine of peak 8000 has an RMS of about 5657, so 4857 to 6457 passes.
        EXPECT_NEAR(rms(out), 8000 / std::sqrt(2.0), 800) << codec_name(c.kind) << " " << c.freq;
    }
}

TEST(Codecs, NarrowbandCodecsCutWidebandTone)
{
    for (CodecKind kind : {CodecKind::PCMU, CodecKind::PCMA}) {
        size_t len = 0;
        // These codecs sample at 8 kHz and carry nothing above 4 kHz. Without a filter before
        // downsampling, 6 kHz would fold back to 2 kHz and stay loud.
        EXPECT_LT(rms(round_trip(kind, 6000, 50, len)), 500) << codec_name(kind);
    }
}

TEST(Codecs, ShortAndLongPayloadsFillExactlyOneFrame)
{
    CodecPtr dec = codec_alloc(CodecKind::PCMU);
    uint8_t payload[400];
    std::fill(std::begin(payload), std::end(payload), uint8_t(0x80));   // loud µ-law samples
    // Eight extra samples hold the marker 7, which shows a write past the frame.
    int16_t pcm[FRAME_SAMPLES + 8];
    std::fill(std::begin(pcm), std::end(pcm), int16_t(7));
    // 80 bytes are 10 ms at 8 kHz, which become 160 samples at 16 kHz. The return value counts
    // decoded samples, not the padding.
    EXPECT_EQ(codec_decode(*dec, payload, 80, pcm), FRAME_SAMPLES / 2);
    EXPECT_EQ(pcm[FRAME_SAMPLES - 1], 0);                          // padded with silence
    // 400 bytes would decode to 800 samples; only the first 320 fit the frame.
    EXPECT_EQ(codec_decode(*dec, payload, sizeof(payload), pcm), FRAME_SAMPLES);
    EXPECT_EQ(pcm[FRAME_SAMPLES], 7);                              // nothing written past the frame
}

TEST(Codecs, NamesAnyCase)
{
    const struct { const char *name; bool ok; CodecKind kind; } cases[] = {
        {"G722", true, CodecKind::G722}, {"g722", true, CodecKind::G722},
        {"PCMU", true, CodecKind::PCMU}, {"pcma", true, CodecKind::PCMA},
        {"G7221", false, {}}, {"", false, {}}, {"telephone-event", false, {}},
    };
    for (const auto &c : cases) {
        CodecKind kind{};
        EXPECT_EQ(parse_codec_name(c.name, kind), c.ok) << c.name;
        // Rows with a rejected name carry a placeholder kind, so it is compared on success only.
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
}
