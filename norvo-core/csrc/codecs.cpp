// codecs.cpp: G.722 (spandsp) and G.711 µ-law/A-law (librem) at the 16 kHz mix rate.
#include "codecs.h"

#include "loss_concealment.h"
#include "re_include.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

// Only these two spandsp headers: the umbrella <spandsp.h> declares goertzel_*
// functions that clash with librem's.
#include <spandsp/telephony.h>
#include <spandsp/g722.h>

namespace {

// 2:1 rate change between the 16 kHz mix and G.711's 8 kHz. librem's auresamp
// is not used here: its 2:1 filter is cut for 48 kHz input and, fed 16 kHz,
// removes everything above ~1.3 kHz. This windowed-sinc low-pass passes the
// telephone band (to 3.4 kHz) and stops the alias band.
constexpr size_t TAPS = 63;

struct Taps {
    std::array<float, TAPS> h{};
    Taps()
    {
        constexpr double cutoff = 3700.0 / MIX_RATE;   // cycles per sample
        double sum = 0;
        for (size_t i = 0; i < TAPS; ++i) {
            const double m = double(i) - double(TAPS - 1) / 2;
            const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * m) / (M_PI * m);
            const double w = 0.42 - 0.5 * std::cos(2 * M_PI * double(i) / double(TAPS - 1)) +
                             0.08 * std::cos(4 * M_PI * double(i) / double(TAPS - 1));
            h[i] = float(sinc * w);
            sum += sinc * w;
        }
        for (float &t : h)
            t = float(t / sum);   // unity gain at 0 Hz
    }
};
const Taps TAPS_LOWPASS;

int16_t to_sample(float v)
{
    return int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}

// Low-pass FIR with its history of the last TAPS - 1 inputs.
struct Lowpass {
    std::array<float, TAPS - 1 + MAX_PACKET_SAMPLES> x{};

    // Appends n inputs after the history and returns the extended buffer.
    const float *feed(const float *in, size_t n)
    {
        std::copy(in, in + n, x.begin() + TAPS - 1);
        return x.data();
    }
    // Output at input position k (0-based within the last feed).
    float at(size_t k) const
    {
        float acc = 0;
        for (size_t j = 0; j < TAPS; ++j)
            acc += TAPS_LOWPASS.h[j] * x[TAPS - 1 + k - j];
        return acc;
    }
    void keep_history(size_t n) { std::copy(x.begin() + n, x.begin() + n + TAPS - 1, x.begin()); }
};

// n samples at 16 kHz (n even, n <= MAX_PACKET_SAMPLES) -> n / 2 at 8 kHz.
void downsample(Lowpass &lp, const int16_t *in, size_t n, int16_t *out)
{
    std::array<float, MAX_PACKET_SAMPLES> f;
    std::copy(in, in + n, f.begin());
    lp.feed(f.data(), n);
    for (size_t k = 0; k < n / 2; ++k)
        out[k] = to_sample(lp.at(2 * k));
    lp.keep_history(n);
}

// n samples at 8 kHz (n <= MAX_PACKET_SAMPLES / 2) -> 2n at 16 kHz: zero-stuffing,
// then the low-pass with gain 2.
void upsample(Lowpass &lp, const int16_t *in, size_t n, int16_t *out)
{
    std::array<float, MAX_PACKET_SAMPLES> f{};
    for (size_t k = 0; k < n; ++k)
        f[2 * k] = in[k];
    lp.feed(f.data(), 2 * n);
    for (size_t k = 0; k < 2 * n; ++k)
        out[k] = to_sample(2 * lp.at(k));
    lp.keep_history(2 * n);
}

}  // namespace

struct CodecState {
    CodecKind kind = CodecKind::G722;
    g722_encode_state_t *g722_enc = nullptr;
    g722_decode_state_t *g722_dec = nullptr;
    Lowpass down;    // before G.711 encoding
    Lowpass up;      // after G.711 decoding
    std::array<int16_t, MAX_PACKET_SAMPLES / 2> narrow{};
    Concealer plc;   // at the codec's own rate: 16 kHz for G.722, 8 kHz for G.711
};

void CodecStateDelete::operator()(CodecState *c) const
{
    if (!c)
        return;
    if (c->g722_enc)
        g722_encode_free(c->g722_enc);
    if (c->g722_dec)
        g722_decode_free(c->g722_dec);
    delete c;
}

bool parse_codec_name(std::string_view name, CodecKind &kind)
{
    auto same = [name](std::string_view want) {
        return name.size() == want.size() &&
               std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
                   return (a >= 'a' && a <= 'z' ? char(a - 'a' + 'A') : a) == b;
               });
    };
    if (same("G722"))
        kind = CodecKind::G722;
    else if (same("PCMU"))
        kind = CodecKind::PCMU;
    else if (same("PCMA"))
        kind = CodecKind::PCMA;
    else
        return false;
    return true;
}

const char *codec_name(CodecKind kind)
{
    switch (kind) {
    case CodecKind::G722: return "G722";
    case CodecKind::PCMU: return "PCMU";
    case CodecKind::PCMA: return "PCMA";
    }
    return "";
}

CodecPtr codec_alloc(CodecKind kind)
{
    CodecPtr c(new (std::nothrow) CodecState);
    if (!c)
        return c;
    c->kind = kind;
    c->plc = concealer_make(kind == CodecKind::G722 ? 16000 : 8000);
    if (kind == CodecKind::G722) {
        c->g722_enc = g722_encode_init(nullptr, 64000, 0);
        c->g722_dec = g722_decode_init(nullptr, 64000, 0);
        if (!c->g722_enc || !c->g722_dec)
            c.reset();
    }
    return c;
}

CodecKind codec_kind(const CodecState &c)
{
    return c.kind;
}

size_t codec_encode_samples(CodecState &c, const int16_t *pcm, size_t n, uint8_t *out)
{
    n = std::min(n, MAX_PACKET_SAMPLES) & ~size_t{1};
    if (c.kind == CodecKind::G722)
        return size_t(g722_encode(c.g722_enc, out, pcm, int(n)));

    downsample(c.down, pcm, n, c.narrow.data());
    const bool ulaw = c.kind == CodecKind::PCMU;
    for (size_t i = 0; i < n / 2; ++i)
        out[i] = ulaw ? g711_pcm2ulaw(c.narrow[i]) : g711_pcm2alaw(c.narrow[i]);
    return n / 2;
}

size_t codec_encode(CodecState &c, const int16_t *pcm, uint8_t *out)
{
    return codec_encode_samples(c, pcm, FRAME_SAMPLES, out);
}

size_t codec_decode_samples(CodecState &c, const uint8_t *payload, size_t len, int16_t *pcm,
                            size_t max)
{
    // Both codecs give two samples per byte: cutting the payload keeps the
    // output inside `max`.
    len = std::min({len, max / 2, MAX_PACKET_PAYLOAD});
    if (c.kind == CodecKind::G722) {
        const int n = g722_decode(c.g722_dec, pcm, payload, int(len));
        const size_t got = std::min(n > 0 ? size_t(n) : 0, max);
        conceal_receive(c.plc, pcm, got);
        return got;
    }
    const bool ulaw = c.kind == CodecKind::PCMU;
    for (size_t i = 0; i < len; ++i)
        c.narrow[i] = ulaw ? g711_ulaw2pcm(payload[i]) : g711_alaw2pcm(payload[i]);
    conceal_receive(c.plc, c.narrow.data(), len);
    upsample(c.up, c.narrow.data(), len, pcm);
    return 2 * len;
}

void codec_conceal_samples(CodecState &c, int16_t *pcm, size_t n)
{
    n = std::min(n, MAX_PACKET_SAMPLES) & ~size_t{1};
    if (c.kind == CodecKind::G722) {
        conceal_fill(c.plc, pcm, n);
        return;
    }
    conceal_fill(c.plc, c.narrow.data(), n / 2);
    upsample(c.up, c.narrow.data(), n / 2, pcm);
}

size_t codec_decode(CodecState &c, const uint8_t *payload, size_t len, int16_t *pcm)
{
    const size_t got = codec_decode_samples(c, payload, len, pcm, FRAME_SAMPLES);
    std::fill(pcm + got, pcm + FRAME_SAMPLES, int16_t{0});
    return got;
}
