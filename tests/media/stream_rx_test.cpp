// What a call stream plays and sends when the far end is not like us: any
// codec of the session, packets of 10 to 60 ms, a new RTP source mid-call,
// forged SRTP packets, and a far end that falls silent.
//
// The far end here is a test-side SRTP sender on loopback (its own key, one
// SRTP context per source, forged packets made with a key the stream does not
// know). Most tests run on a virtual clock: every loop step is one 20 ms tick
// of the stream, and the far end sends what is due up to a little ahead of it,
// so nothing depends on the machine's speed.
#include "media.h"
#include "media_stream.h"
#include "media_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

std::string to_b64(const uint8_t *key, size_t len)
{
    char b64[64];
    size_t n = sizeof(b64);
    base64_encode(key, len, b64, &n);
    return std::string(b64, n);
}

// One RTP source of the far end: its SSRC, sequence, timestamp, encoder and tone.
struct Source {
    uint32_t ssrc;
    uint8_t pt;
    CodecKind codec;
    uint32_t ptime_ms;
    double freq;
    uint16_t seq;
    uint32_t ts;
    CodecPtr enc = codec_alloc(codec);
    size_t sample = 0;   // 16 kHz samples sent so far (tone phase, virtual time)
};

class FarEnd {
public:
    FarEnd()
    {
        sa_set_str(&addr_, "127.0.0.1", 0);
        EXPECT_EQ(udp_listen(&sock_, &addr_, on_recv, this), 0);
        udp_local_get(sock_, &addr_);
        rand_bytes(key_, sizeof(key_));
        rand_bytes(forged_key_, sizeof(forged_key_));
        key_b64_ = to_b64(key_, sizeof(key_));
    }
    ~FarEnd()
    {
        for (auto &[ssrc, ctx] : tx_)
            mem_deref(ctx);
        mem_deref(forger_);
        mem_deref(rx_);
        mem_deref(sock_);
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    const struct sa &address() const { return addr_; }
    const std::string &key_b64() const { return key_b64_; }

    // The phone's stream: where to send, and its key to read what it sends.
    void connect(const MediaStream &ms)
    {
        sa_set_str(&phone_, "127.0.0.1", media_rtp_port(ms));
        uint8_t key[64];
        size_t len = sizeof(key);
        const std::string b64(media_local_key(ms));
        rx_ = static_cast<struct srtp *>(mem_deref(rx_));
        ASSERT_EQ(base64_decode(b64.data(), b64.size(), key, &len), 0);
        ASSERT_EQ(srtp_alloc(&rx_, SRTP_AES_CM_128_HMAC_SHA1_80, key, len, 0), 0);
    }

    // Sends the next packet of the source (its tone for one packet time).
    void send(Source &src)
    {
        const size_t n = MIX_RATE / 1000 * src.ptime_ms;
        std::vector<int16_t> pcm(n);
        fill_tone(pcm.data(), n, src.freq, 8000, src.sample);
        src.sample += n;
        uint8_t payload[MAX_PACKET_PAYLOAD];
        const size_t len = codec_encode_samples(*src.enc, pcm.data(), n, payload);
        struct srtp *&ctx = tx_[src.ssrc];
        if (!ctx) {
            EXPECT_EQ(srtp_alloc(&ctx, SRTP_AES_CM_128_HMAC_SHA1_80, key_, sizeof(key_), 0), 0);
        }
        transmit(ctx, src.ssrc, src.pt, src.seq++, src.ts, payload, len);
        src.ts += uint32_t(n / 2);
    }

    // The next packet of the source is lost on the way: numbers and tone go on.
    void lose(Source &src)
    {
        const size_t n = MIX_RATE / 1000 * src.ptime_ms;
        src.sample += n;
        ++src.seq;
        src.ts += uint32_t(n / 2);
    }

    // Sends every packet of the source due before `until_ms` of its virtual time.
    void send_until(Source &src, uint64_t until_ms)
    {
        while (src.sample / (MIX_RATE / 1000) < until_ms)
            send(src);
    }

    // A packet that cannot authenticate: made with another key.
    void forge(uint32_t ssrc, uint16_t seq, uint8_t pt = 0)
    {
        if (!forger_) {
            EXPECT_EQ(srtp_alloc(&forger_, SRTP_AES_CM_128_HMAC_SHA1_80, forged_key_,
                                 sizeof(forged_key_), 0), 0);
        }
        uint8_t payload[160];
        std::fill(std::begin(payload), std::end(payload), uint8_t(0x55));
        transmit(forger_, ssrc, pt, seq, seq * 160u, payload, sizeof(payload));
        // The forger's own context keeps a state per SSRC and refuses past eight.
        forger_ = static_cast<struct srtp *>(mem_deref(forger_));
    }

    // What the phone sent, decrypted.
    std::vector<WirePacket> packets;
    // Packets sent to the phone so far, forged ones included.
    size_t transmitted = 0;

private:
    void transmit(struct srtp *ctx, uint32_t ssrc, uint8_t pt, uint16_t seq, uint32_t ts,
                  const uint8_t *payload, size_t len)
    {
        struct mbuf *mb = mbuf_alloc(RTP_HEADER_SIZE + len + 32);
        struct rtp_header hdr {};
        hdr.ver = 2;
        hdr.pt = pt;
        hdr.seq = seq;
        hdr.ts = ts;
        hdr.ssrc = ssrc;
        rtp_hdr_encode(mb, &hdr);
        mbuf_write_mem(mb, payload, len);
        mb->pos = 0;
        EXPECT_EQ(srtp_encrypt(ctx, mb), 0);
        mb->pos = 0;
        if (udp_send(sock_, &phone_, mb) == 0)
            ++transmitted;
        mem_deref(mb);
    }

    static void on_recv(const struct sa *, struct mbuf *mb, void *arg)
    {
        auto *self = static_cast<FarEnd *>(arg);
        struct rtp_header hdr;
        if (!self->rx_ || srtp_decrypt(self->rx_, mb) || rtp_hdr_decode(&hdr, mb))
            return;
        self->packets.push_back({hdr.m, hdr.pt, hdr.seq, hdr.ts, hdr.ssrc,
                                 std::vector<uint8_t>(mbuf_buf(mb), mbuf_buf(mb) + mbuf_get_left(mb))});
    }

    struct udp_sock *sock_ = nullptr;
    struct sa addr_ {};
    struct sa phone_ {};
    uint8_t key_[30];
    uint8_t forged_key_[30];
    std::string key_b64_;
    std::map<uint32_t, struct srtp *> tx_;
    struct srtp *forger_ = nullptr;
    struct srtp *rx_ = nullptr;
};

struct FailSeen {
    int count = 0;
    int err = 0;
    std::string reason;
    uint64_t at = 0;
};

void on_fail(int err, const char *reason, void *arg)
{
    auto *seen = static_cast<FailSeen *>(arg);
    ++seen->count;
    seen->err = err;
    seen->reason = reason;
    seen->at = tmr_jiffies();
}

// The session both sides listed: G.722, PCMU and PCMA with their static numbers.
const MediaFormat SESSION[] = {{9, "G722"}, {0, "PCMU"}, {8, "PCMA"}};

class StreamRxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_libre();
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        ASSERT_EQ(media_alloc(ms_, &local, on_fail, &seen_), 0);
        far_.connect(*ms_);
    }

    // We send G.722 (the first format) at `ptime_ms`, and decode the whole session.
    int start(uint32_t ptime_ms = 20, MediaDir dir = MediaDir::SendRecv,
              std::string_view key = {})
    {
        MediaParams p;
        p.codec = "G722";
        p.pt = 9;
        p.formats = SESSION;
        p.ptime_ms = ptime_ms;
        p.remote_rtp = &far_.address();
        p.remote_key = key.empty() ? std::string_view(far_.key_b64()) : key;
        p.dir = dir;
        return media_update(*ms_, p);
    }

    // One virtual 20 ms tick: plays one frame into `heard`.
    void play_tick(std::vector<int16_t> &heard)
    {
        int16_t pcm[FRAME_SAMPLES];
        stream_receive_frame(*ms_, pcm);
        heard.insert(heard.end(), pcm, pcm + FRAME_SAMPLES);
    }

    MediaStreamPtr ms_;
    FarEnd far_;
    FailSeen seen_;
};

// Samples of the 20 ms frames [from, to) of what was played.
std::vector<int16_t> frames(const std::vector<int16_t> &s, size_t from, size_t to)
{
    to = std::min(to, s.size() / FRAME_SAMPLES);
    if (from >= to)
        return {};
    return std::vector<int16_t>(s.begin() + std::ptrdiff_t(from * FRAME_SAMPLES),
                                s.begin() + std::ptrdiff_t(to * FRAME_SAMPLES));
}

// Frames from `from` on that carry less than a quarter of the expected level.
size_t quiet_frames(const std::vector<int16_t> &s, size_t from, double level)
{
    size_t quiet = 0;
    for (size_t f = from; f < s.size() / FRAME_SAMPLES; ++f)
        if (rms(frames(s, f, f + 1)) < level / 4)
            ++quiet;
    return quiet;
}

}  // namespace

// The far end sends a codec of the session other than ours, or packets longer
// or shorter than our 20 ms tick: every tick still plays its tone, without gaps.
TEST_F(StreamRxTest, PlaysEveryCodecOfTheSessionAtAnyPacketTime)
{
    const struct { uint8_t pt; CodecKind codec; uint32_t ptime; double freq; } cases[] = {
        {0, CodecKind::PCMU, 30, 1000},
        {8, CodecKind::PCMA, 10, 800},
        {9, CodecKind::G722, 60, 3000},
        {0, CodecKind::PCMU, 20, 600},
        {8, CodecKind::PCMA, 40, 1200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(codec_name(c.codec)) + " " + std::to_string(c.ptime) + " ms");
        SetUp();
        ASSERT_EQ(start(), 0);
        Source src{0x5eed0001, c.pt, c.codec, c.ptime, c.freq, 100, 1000};
        std::vector<int16_t> heard;
        size_t tick = 0;
        // The far end stays 80 ms ahead of the playout.
        run_loop(10000, 1, [&] {
            play_tick(heard);
            ++tick;
            far_.send_until(src, tick * 20 + 80);
            return tick >= 100;
        });
        ASSERT_EQ(tick, 100u);
        const MediaStats st = media_stats(*ms_);
        EXPECT_EQ(st.srtp_dropped, 0u);
        EXPECT_GE(st.frames_decoded, 90u);
        // Past the first 200 ms (the buffer filling), every frame carries the tone.
        const std::vector<int16_t> steady = frames(heard, 10, 100);
        EXPECT_NEAR(estimate_frequency(steady), c.freq, c.freq * 0.02);
        EXPECT_NEAR(tone_amplitude(steady, c.freq), 8000, 1600);
        EXPECT_EQ(quiet_frames(heard, 10, 8000 / std::sqrt(2.0)), 0u);
        ms_.reset();
    }
}

// We send at the packet time the far end asked for (10 to 60 ms in steps of
// 10), and 20 ms for anything else; timestamps follow the packet length.
TEST_F(StreamRxTest, SendsAtTheNegotiatedPacketTime)
{
    const struct { uint32_t asked, sent; } cases[] = {
        {10, 10}, {20, 20}, {30, 30}, {40, 40}, {60, 60}, {25, 20}, {0, 20}, {120, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("asked " + std::to_string(c.asked));
        SetUp();
        ASSERT_EQ(start(c.asked), 0);
        far_.packets.clear();
        int16_t pcm[FRAME_SAMPLES];
        size_t frames_sent = 0;
        // 600 ms of a 1 kHz tone, one 20 ms frame per step.
        run_loop(5000, 2, [&] {
            if (frames_sent < 30) {
                fill_tone(pcm, FRAME_SAMPLES, 1000, 8000, frames_sent * FRAME_SAMPLES);
                stream_send_frame(*ms_, pcm);
                ++frames_sent;
            }
            return far_.packets.size() >= 600 / c.sent;
        });
        ASSERT_EQ(far_.packets.size(), 600 / c.sent);
        CodecPtr dec = codec_alloc(CodecKind::G722);
        std::vector<int16_t> heard;
        for (size_t i = 0; i < far_.packets.size(); ++i) {
            const WirePacket &p = far_.packets[i];
            EXPECT_EQ(p.pt, 9);
            EXPECT_EQ(p.payload.size(), c.sent * 8) << i;
            EXPECT_EQ(p.marker, i == 0);
            if (i > 0) {
                EXPECT_EQ(p.ts - far_.packets[i - 1].ts, c.sent * 8) << i;
            }
            std::vector<int16_t> pcm_out(MAX_PACKET_SAMPLES);
            const size_t n = codec_decode_samples(*dec, p.payload.data(), p.payload.size(),
                                                  pcm_out.data(), pcm_out.size());
            heard.insert(heard.end(), pcm_out.begin(), pcm_out.begin() + std::ptrdiff_t(n));
        }
        const auto steady = tail(heard, 0.4);
        EXPECT_NEAR(estimate_frequency(steady), 1000, 20);
        EXPECT_NEAR(tone_amplitude(steady, 1000), 8000, 1600);
        ms_.reset();
    }
}

// A far end that changes its RTP source mid-call (music on hold, a transfer)
// after a burst of forged packets, some with made-up sources, some claiming
// the old and the new source: the forged ones are dropped and counted, the new
// source is played at once, and the call never fails.
TEST_F(StreamRxTest, NewSourceIsPlayedAfterABurstOfForgedPackets)
{
    ASSERT_EQ(start(), 0);
    Source first{0x0a0a0a0a, 9, CodecKind::G722, 20, 1000, 100, 1000};
    Source second{0x0b0b0b0b, 0, CodecKind::PCMU, 30, 1500, 40000, 7777};
    std::vector<int16_t> heard;
    size_t tick = 0, switch_tick = 0, forged = 0;
    run_loop(15000, 1, [&] {
        // A frame is played once the stream has taken everything sent before
        // it: ticks come every millisecond, faster than a slow (sanitizer)
        // build takes a burst of forgeries, which in a call arrive over 20 ms.
        const MediaStats st = media_stats(*ms_);
        if (st.rtp_received + st.srtp_dropped < far_.transmitted)
            return false;
        play_tick(heard);
        ++tick;
        if (tick <= 50) {
            far_.send_until(first, tick * 20 + 60);
        }
        else if (tick == 51) {
            for (uint32_t i = 0; i < 100; ++i)
                far_.forge(0x7000 + i * 7919, uint16_t(i));   // sources never seen
            for (uint16_t i = 0; i < 50; ++i)
                far_.forge(second.ssrc, uint16_t(second.seq + i));   // the next source's own
            for (uint16_t i = 0; i < 50; ++i)
                far_.forge(first.ssrc, uint16_t(first.seq + 5 + i));   // the current source's
            forged = 200;
        }
        else {
            if (!switch_tick)
                switch_tick = tick;
            // The new source's virtual time starts at the switch.
            far_.send_until(second, (tick - switch_tick) * 20 + 60);
            // Forgeries keep coming between the good packets.
            far_.forge(uint32_t(0x9000 + tick), uint16_t(tick));
            ++forged;
        }
        return tick >= 130;
    });
    ASSERT_EQ(tick, 130u);
    run_loop(2000, 5, [&] { return media_stats(*ms_).srtp_dropped >= forged; });   // the last ones in flight
    const MediaStats st = media_stats(*ms_);
    EXPECT_EQ(st.srtp_dropped, forged);
    EXPECT_EQ(st.ssrc_changes, 1u);
    EXPECT_EQ(seen_.count, 0) << seen_.reason;

    const auto before = frames(heard, 10, 50);
    EXPECT_NEAR(estimate_frequency(before), 1000, 20);
    // The new source sounds within 100 ms of its first packet, and stays.
    const auto after = frames(heard, switch_tick + 5, 130);
    EXPECT_NEAR(estimate_frequency(after), 1500, 30);
    EXPECT_NEAR(tone_amplitude(after, 1500), 8000, 1600);
    EXPECT_EQ(quiet_frames(heard, switch_tick + 5, 8000 / std::sqrt(2.0)), 0u);
}

// Failed authentications end the stream only once nothing has authenticated
// for the whole delay; forged packets among good ones never do.
TEST_F(StreamRxTest, SrtpFailureIsFatalOnlyWhenNothingAuthenticates)
{
    ASSERT_EQ(start(), 0);
    media_set_established(*ms_, true);
    stream_set_timeouts(*ms_, 60000, 300);
    Source src{0x0c0c0c0c, 9, CodecKind::G722, 20, 1000, 1, 1};
    std::vector<int16_t> heard;
    // 1.5 s of good packets, each followed by three forged ones on its own source.
    const uint64_t t0 = tmr_jiffies();
    run_loop(20000, 20, [&] {
        far_.send(src);
        for (int i = 0; i < 3; ++i)
            far_.forge(src.ssrc, uint16_t(src.seq + 1 + i));
        play_tick(heard);
        return tmr_jiffies() - t0 >= 1500;
    });
    EXPECT_EQ(seen_.count, 0) << seen_.reason;
    EXPECT_GE(media_stats(*ms_).srtp_dropped, 3 * media_stats(*ms_).rtp_received - 3);

    // Then nothing but forgeries: the end comes, and not before the delay.
    const uint64_t last_good = tmr_jiffies();
    uint16_t seq = 1;
    run_loop(20000, 20, [&] {
        far_.forge(src.ssrc, uint16_t(src.seq + seq++));
        return seen_.count > 0;
    });
    ASSERT_EQ(seen_.count, 1);
    EXPECT_EQ(seen_.reason, "Déchiffrement SRTP impossible : clé refusée");
    EXPECT_GE(seen_.at - last_good, 300u);
}

// A far end that vanishes (no RTP, no RTCP) ends an established call that
// neither side holds; on hold, or before the call is up, its silence is
// expected, and the wait starts over when the call resumes.
TEST_F(StreamRxTest, SilentFarEndEndsOnlyAnUnheldEstablishedCall)
{
    constexpr uint32_t SILENCE = 400;
    const struct { const char *name; bool established; bool held; MediaDir dir; bool ends; } cases[] = {
        {"established, sendrecv", true, false, MediaDir::SendRecv, true},
        {"not yet established (early media)", false, false, MediaDir::SendRecv, false},
        {"held by us", true, true, MediaDir::SendRecv, false},
        {"held by the peer (sendonly)", true, false, MediaDir::RecvOnly, false},
        {"both inactive", true, false, MediaDir::Inactive, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        seen_ = {};
        ASSERT_EQ(start(20, c.dir), 0);
        media_set_established(*ms_, c.established);
        media_set_hold(*ms_, c.held);
        stream_set_timeouts(*ms_, SILENCE, 10000);
        Source src{0x0d0d0d0d, 9, CodecKind::G722, 20, 1000, 1, 1};
        // The far end talks for 300 ms, then vanishes.
        uint64_t t0 = tmr_jiffies(), last_packet = 0;
        run_loop(10000, 20, [&] {
            const uint64_t now = tmr_jiffies();
            if (now - t0 < 300) {
                far_.send(src);
                last_packet = now;
            }
            return seen_.count > 0 || now - t0 >= 300 + 4 * SILENCE;
        });
        if (!c.ends) {
            EXPECT_EQ(seen_.count, 0) << seen_.reason;
            ms_.reset();
            continue;
        }
        ASSERT_EQ(seen_.count, 1);
        EXPECT_EQ(seen_.err, ETIMEDOUT);
        EXPECT_EQ(seen_.reason, "Connexion perdue avec le correspondant");
        EXPECT_GE(seen_.at - last_packet, SILENCE);
        ms_.reset();
    }

    // Held through a long silence, then resumed: the full delay again from the resume.
    SetUp();
    seen_ = {};
    ASSERT_EQ(start(), 0);
    media_set_established(*ms_, true);
    media_set_hold(*ms_, true);
    stream_set_timeouts(*ms_, SILENCE, 10000);
    const uint64_t t0 = tmr_jiffies();
    run_loop(10000, 20, [&] { return tmr_jiffies() - t0 >= 3 * SILENCE; });
    EXPECT_EQ(seen_.count, 0);
    const uint64_t resumed = tmr_jiffies();
    media_set_hold(*ms_, false);
    run_loop(10000, 20, [&] { return seen_.count > 0; });
    ASSERT_EQ(seen_.count, 1);
    EXPECT_GE(seen_.at - resumed, SILENCE);
    EXPECT_EQ(seen_.reason, "Connexion perdue avec le correspondant");
}

// Packets lost on the way are concealed: the tone goes on through them at
// about its level, each loss is counted, and no tick falls silent.
TEST_F(StreamRxTest, LostPacketsAreConcealed)
{
    const struct { uint8_t pt; CodecKind codec; double freq; } cases[] = {
        {9, CodecKind::G722, 700},
        {0, CodecKind::PCMU, 500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(codec_name(c.codec));
        SetUp();
        ASSERT_EQ(start(), 0);
        Source src{0x5eed0002, c.pt, c.codec, 20, c.freq, 100, 1000};
        const std::set<uint16_t> lost = {130, 131, 160};   // sequence numbers never sent
        std::vector<int16_t> heard;
        size_t tick = 0;
        const size_t sent_before = far_.transmitted;   // by the cases before
        run_loop(10000, 1, [&] {
            const MediaStats st = media_stats(*ms_);
            if (st.rtp_received < far_.transmitted - sent_before)
                return false;   // the stream takes what was sent before playing on
            play_tick(heard);
            ++tick;
            while (src.sample / (MIX_RATE / 1000) < tick * 20 + 40) {
                if (lost.count(src.seq))
                    far_.lose(src);
                else
                    far_.send(src);
            }
            return tick >= 100;
        });
        ASSERT_EQ(tick, 100u);
        const MediaStats st = media_stats(*ms_);
        EXPECT_EQ(st.frames_lost, 3u);
        EXPECT_EQ(st.frames_late, 0u);
        EXPECT_GE(st.frames_concealed, 3u);
        EXPECT_LE(st.frames_concealed, 6u);
        EXPECT_EQ(quiet_frames(heard, 5, 8000 / std::sqrt(2.0)), 0u);
        EXPECT_NEAR(estimate_frequency(frames(heard, 5, 100)), c.freq, c.freq * 0.02);
        ms_.reset();
    }
}
