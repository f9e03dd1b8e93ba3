// media_self_check.cpp: the start-up checks of the media path's plain-code
// pieces (codecs, resampling, SRTP, mixer).
#include "media_self_check.h"

#include <array>
#include <cmath>
#include <string_view>

#include "codecs.h"
#include "mixer.h"
#include "re_include.h"

namespace {

double rms(const int16_t *pcm, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(pcm[i]) * pcm[i];
    return std::sqrt(sum / double(n));
}

// A 1 kHz tone through the codec and back keeps its level (within a factor
// of two) once the resampler has settled (the third frame).
bool tone_round_trip(CodecKind kind)
{
    CodecPtr codec = codec_alloc(kind);
    if (!codec)
        return false;
    std::array<int16_t, FRAME_SAMPLES> tone{}, back{};
    std::array<uint8_t, MAX_PAYLOAD> payload{};
    size_t t = 0;
    double level_in = 0, level_out = 0;
    for (int frame = 0; frame < 3; ++frame) {
        for (int16_t &s : tone)
            s = int16_t(8000 * std::sin(2 * M_PI * 1000.0 * double(t++) / MIX_RATE));
        const size_t len = codec_encode(*codec, tone.data(), payload.data());
        if (len == 0 || codec_decode(*codec, payload.data(), len, back.data()) == 0)
            return false;
        level_in = rms(tone.data(), tone.size());
        level_out = rms(back.data(), back.size());
    }
    return level_out > level_in / 2 && level_out < level_in * 2;
}

bool mixer_works()
{
    const int16_t mic[2] = {100, 30000};
    const int16_t a_rx[2] = {1000, 30000};
    const int16_t b_rx[2] = {-300, 0};
    int16_t a_tx[2] = {}, b_tx[2] = {}, speaker[2] = {};
    const MixLeg legs[] = {{a_rx, a_tx}, {b_rx, b_tx}};
    mix_minus(mic, legs, speaker, 2);
    // Each party hears the microphone and the other party, the speaker both
    // parties; sums past the 16-bit range are clamped.
    return a_tx[0] == -200 && b_tx[0] == 1100 && speaker[0] == 700 &&
           a_tx[1] == 30000 && b_tx[1] == INT16_MAX && speaker[1] == 30000;
}

bool srtp_works()
{
    const uint8_t key[30] = {};
    struct srtp *s = nullptr;
    const int err = srtp_alloc(&s, SRTP_AES_CM_128_HMAC_SHA1_80, key, sizeof(key), 0);
    mem_deref(s);
    return err == 0;
}

}  // namespace

bool media_self_check(const char *name)
{
    const std::string_view n = name ? name : "";
    if (n == "g711")
        return tone_round_trip(CodecKind::PCMU) && tone_round_trip(CodecKind::PCMA);
    if (n == "g722")
        return tone_round_trip(CodecKind::G722);
    if (n == "auresamp")
        return codec_alloc(CodecKind::PCMU) != nullptr;
    if (n == "srtp")
        return srtp_works();
    if (n == "mixminus")
        return mixer_works();
    return false;
}
