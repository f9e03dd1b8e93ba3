/*
 * Generates and measures test tones, drives the libre loop under a timeout, exchanges SRTP audio
 * over loopback and plays or records through PulseAudio. A peer encodes and encrypts frames on
 * their way out; packets coming in are decrypted on the loop, logged and, when they carry its
 * audio payload type, decoded into a buffer the tone measurements can read. Reception depends on
 * the sender's key being set first and on the loop running. Tone playback has a thread of its own,
 * while recording blocks its caller.
 */
#include "media_support.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

// `offset` is the absolute position of the first sample, so calls with offsets 0, 320, 640 join
// without a phase jump.
void fill_tone(int16_t *out, size_t n, double freq, double amplitude, size_t offset, uint32_t rate)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = int16_t(amplitude * std::sin(2 * M_PI * freq * double(offset + i) / rate));
}

double estimate_frequency(const std::vector<int16_t> &s, uint32_t rate)
{
    size_t crossings = 0, first = 0, last = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0)) {
            if (!crossings)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // Two crossings give only one half period; stopping here also keeps crossings - 1 from
    // wrapping and the span from being zero.
    if (crossings < 3)
        return 0;
    // Neighbouring crossings are half a period apart: 19 crossings spanning 288 samples at 16 kHz
    // are 9 periods in 0.018 s, so 500 Hz.
    return double(crossings - 1) / 2.0 / (double(last - first) / rate);
}

double rms(const std::vector<int16_t> &s)
{
    double sum = 0;
    for (int16_t v : s)
        sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

// Correlates with a cosine and a sine, so the tone's phase does not matter; the result is most
// exact over whole periods.
double tone_amplitude(const std::vector<int16_t> &s, double freq, uint32_t rate)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double w = 2 * M_PI * freq * double(i) / rate;
        re += s[i] * std::cos(w);
        im -= s[i] * std::sin(w);
    }
    return s.empty() ? 0 : 2 * std::sqrt(re * re + im * im) / double(s.size());
}

std::vector<int16_t> tail(const std::vector<int16_t> &s, double seconds, uint32_t rate)
{
    const size_t n = std::min(s.size(), size_t(seconds * rate));
    return std::vector<int16_t>(s.end() - std::ptrdiff_t(n), s.end());
}

void ensure_libre()
{
    // The static runs the initialisation once and keeps its result, so a failure is reported again
    // on later calls.
    static const int err = libre_init();
    ASSERT_EQ(err, 0);
}

namespace {
struct LoopRun {
    const std::function<bool()> *step;
    uint64_t period, deadline;
    bool finished = false;
    struct tmr tmr {};
};

void on_loop_tick(void *arg)
{
    auto *run = static_cast<LoopRun *>(arg);
    // The step is tested before the deadline, so success on the last tick still counts.
    if ((*run->step)()) {
        run->finished = true;
        re_cancel();
        return;
    }
    if (tmr_jiffies() >= run->deadline) {
        re_cancel();
        return;
    }
    // libre timers fire once, so the next tick has to be armed here.
    tmr_start(&run->tmr, run->period, on_loop_tick, run);
}
}  // namespace

bool run_loop(uint64_t timeout_ms, uint64_t period_ms, const std::function<bool()> &step)
{
    LoopRun run{&step, period_ms, tmr_jiffies() + timeout_ms, false, {}};
    tmr_init(&run.tmr);
    tmr_start(&run.tmr, period_ms, on_loop_tick, &run);
    re_main(nullptr);
    // `run` lives on this stack frame, so no timer may still point to it after the return, however
    // the loop ended.
    tmr_cancel(&run.tmr);
    return run.finished;
}

SrtpPeer::SrtpPeer(CodecKind codec, uint8_t audio_pt)
    : enc_(codec_alloc(codec)), dec_(codec_alloc(codec)), audio_pt_(audio_pt)
{
    sa_set_str(&addr_, "127.0.0.1", 0);
    EXPECT_EQ(udp_listen(&sock_, &addr_, on_recv, this), 0);
    // Port 0 let the system choose; this reads back the real port for others to send to.
    udp_local_get(sock_, &addr_);
    uint8_t key[30];
    rand_bytes(key, sizeof(key));
    char b64[41];
    size_t len = 40;
    // 30 bytes (16 of key, 14 of salt) become exactly 40 base64 characters without padding.
    base64_encode(key, sizeof(key), b64, &len);
    key_b64_.assign(b64, len);
    EXPECT_EQ(srtp_alloc(&tx_, SRTP_AES_CM_128_HMAC_SHA1_80, key, sizeof(key), 0), 0);
}

SrtpPeer::~SrtpPeer()
{
    mem_deref(sock_);
    mem_deref(rx_);
    mem_deref(tx_);
}

void SrtpPeer::set_sender_key(const std::string &b64)
{
    uint8_t key[64];
    size_t len = sizeof(key);
    ASSERT_EQ(base64_decode(b64.data(), b64.size(), key, &len), 0);
    ASSERT_EQ(len, 30u);
    // Cleared before the new allocation, so a failure leaves null and not a released context; a
    // malformed key returns earlier and keeps the old one.
    rx_ = static_cast<struct srtp *>(mem_deref(rx_));
    ASSERT_EQ(srtp_alloc(&rx_, SRTP_AES_CM_128_HMAC_SHA1_80, key, len, 0), 0);
}

void SrtpPeer::on_recv(const struct sa *, struct mbuf *mb, void *arg)
{
    auto *peer = static_cast<SrtpPeer *>(arg);
    struct rtp_header hdr;
    // Decryption must come before header decoding, which moves the buffer on to the payload.
    // Without a sender key, packets only count as dropped.
    if (!peer->rx_ || srtp_decrypt(peer->rx_, mb) || rtp_hdr_decode(&hdr, mb)) {
        ++peer->dropped;
        return;
    }
    WirePacket p{hdr.m, hdr.pt, hdr.seq, hdr.ts, hdr.ssrc,
                 std::vector<uint8_t>(mbuf_buf(mb), mbuf_buf(mb) + mbuf_get_left(mb))};
    if (p.pt == peer->audio_pt_) {
        int16_t pcm[FRAME_SAMPLES];
        codec_decode(*peer->dec_, p.payload.data(), p.payload.size(), pcm);
        peer->heard.insert(peer->heard.end(), pcm, pcm + FRAME_SAMPLES);
    }
    peer->packets.push_back(std::move(p));
}

void SrtpPeer::send_frame(const int16_t *pcm, const struct sa &dst)
{
    uint8_t payload[MAX_PAYLOAD];
    const size_t n = encode_frame(pcm, payload);
    send_payload_as(payload, n, seq_, ts_, ssrc_, audio_pt_, dst);
    skip_frame();
}

// Called without a send, it leaves a gap in the numbering that a receiver sees as one lost frame.
void SrtpPeer::skip_frame()
{
    ++seq_;
    ts_ += RTP_TS_STEP;
}

size_t SrtpPeer::encode_frame(const int16_t *pcm, uint8_t *payload)
{
    return codec_encode(*enc_, pcm, payload);
}

void SrtpPeer::send_payload_as(const uint8_t *payload, size_t len, uint16_t seq, uint32_t ts,
                               uint32_t ssrc, uint8_t pt, const struct sa &dst, bool marker)
{
    struct mbuf *mb = mbuf_alloc(512);
    struct rtp_header hdr {};
    hdr.ver = 2;
    hdr.m = marker;
    hdr.pt = pt;
    hdr.seq = seq;
    hdr.ts = ts;
    hdr.ssrc = ssrc;
    rtp_hdr_encode(mb, &hdr);
    mbuf_write_mem(mb, payload, len);
    // Writing left the position at the end; encryption and sending start from the position.
    mb->pos = 0;
    if (srtp_encrypt(tx_, mb) == 0)
        udp_send(sock_, &dst, mb);
    mem_deref(mb);
}

std::vector<int16_t> record_source(const char *source, double seconds)
{
    const pa_sample_spec ss{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr attr;
    // All bits set means "server default" in every field; only the fragment size is then chosen,
    // 640 bytes or 20 ms.
    std::memset(&attr, 0xff, sizeof(attr));
    attr.fragsize = 640;
    int err = 0;
    pa_simple *s = pa_simple_new(nullptr, "norvo-test", PA_STREAM_RECORD, source, "record", &ss,
                                 nullptr, &attr, &err);
    std::vector<int16_t> out;
    if (!s)
        return out;
    out.resize(size_t(seconds * 16000));
    if (pa_simple_read(s, out.data(), out.size() * sizeof(int16_t), &err) < 0)
        out.clear();
    pa_simple_free(s);
    return out;
}

TonePlayer::TonePlayer(const char *sink, double freq, double amplitude)
{
    // The thread uses the `sink` pointer itself, so the string must outlive the connection.
    thread_ = std::thread([this, sink, freq, amplitude] {
        const pa_sample_spec ss{PA_SAMPLE_S16LE, 16000, 1};
        pa_simple *s = pa_simple_new(nullptr, "norvo-test", PA_STREAM_PLAYBACK, sink, "tone", &ss,
                                     nullptr, nullptr, nullptr);
        if (!s)
            return;
        int16_t pcm[FRAME_SAMPLES];
        for (size_t sent = 0; !stop_; sent += FRAME_SAMPLES) {
            fill_tone(pcm, FRAME_SAMPLES, freq, amplitude, sent);
            // The write blocks once the server's buffer is full, which paces the loop.
            if (pa_simple_write(s, pcm, sizeof(pcm), nullptr) < 0)
                break;
        }
        pa_simple_free(s);
    });
}

TonePlayer::~TonePlayer()
{
    stop_ = true;
    // The thread reads `stop_` between writes, so this can wait for one to finish.
    thread_.join();
}
