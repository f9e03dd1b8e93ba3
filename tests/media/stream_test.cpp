// Call streams on loopback: SRTP both ways, codecs, RFC 4733 events, failures.
#include "media.h"
#include "media_stream.h"
#include "media_support.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Fixture for streams bound to loopback. Port 0 in local_ leaves the choice of ports to the
// allocation, so one test can hold several streams at once and must ask each for its port.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_libre();
        sa_set_str(&local_, "127.0.0.1", 0);
    }

    // Uses EXPECT, since an ASSERT cannot return from a function that gives back a value; after a
    // failed allocation the test goes on with whatever ms holds. Without fail_h the stream's
    // failures are reported to nobody.
    MediaStreamPtr alloc_stream(media_fail_h *fail_h = nullptr, void *arg = nullptr)
    {
        MediaStreamPtr ms;
        EXPECT_EQ(media_alloc(ms, &local_, fail_h, arg), 0);
        return ms;
    }

    static struct sa rtp_address(const MediaStream &ms)
    {
        struct sa a;
        sa_set_str(&a, "127.0.0.1", media_rtp_port(ms));
        return a;
    }

    struct sa local_ {};
};

// The result borrows dst by pointer and key as a view, so both must outlive the media_update call
// it is passed to. A telev_pt of -1 means the peer offered no telephone-event.
MediaParams params(const char *codec, uint8_t pt, const struct sa &dst, std::string_view key,
                   int telev_pt = -1, MediaDir dir = MediaDir::SendRecv)
{
    MediaParams p;
    p.codec = codec;
    p.pt = pt;
    p.telev_pt = telev_pt;
    p.remote_rtp = &dst;
    p.remote_key = key;
    p.dir = dir;
    return p;
}

}  // namespace

TEST_F(StreamTest, AllocatesEvenRtpPortWithRtcpAboveAndAFreshKey)
{
    auto a = alloc_stream(), b = alloc_stream();
    EXPECT_EQ(media_rtp_port(*a) % 2, 0);
    EXPECT_EQ(media_rtcp_port(*a), media_rtp_port(*a) + 1);
    // An AES-128 SRTP key is 16 bytes plus a 14 byte salt: 30 bytes, which base64 writes as 40
    // characters without padding.
    EXPECT_EQ(media_local_key(*a).size(), 40u);
    EXPECT_NE(media_local_key(*a), media_local_key(*b));
}

TEST_F(StreamTest, ToneCrossesSrtpBetweenTwoStreams)
{
    // The 5 kHz tone fits only a 16 kHz codec: anything sampled at 8 kHz on the way would lose it.
    // The PCMU and PCMA tones stay below their 4 kHz limit.
    const struct { const char *codec; uint8_t pt; double freq; } cases[] = {
        {"G722", 9, 5000}, {"PCMU", 0, 1000}, {"PCMA", 8, 800},
    };
    for (const auto &c : cases) {
        auto a = alloc_stream(), b = alloc_stream();
        const struct sa to_a = rtp_address(*a), to_b = rtp_address(*b);
        // Each side gets the other's address and the other's local key, because a stream encrypts
        // with its own key and decrypts with its peer's.
        ASSERT_EQ(media_update(*a, params(c.codec, c.pt, to_b, media_local_key(*b))), 0);
        ASSERT_EQ(media_update(*b, params(c.codec, c.pt, to_a, media_local_key(*a))), 0);

        std::vector<int16_t> heard;
        size_t sent = 0;
        int16_t pcm[FRAME_SAMPLES];
        run_loop(5000, 2, [&] {
            // The offset grows by one frame per step to keep the tone's phase continuous; a jump
            // at each frame edge would disturb the frequency estimate. The buffer is refilled each
            // time because the receive below overwrites it.
            fill_tone(pcm, FRAME_SAMPLES, c.freq, 10000, sent++ * FRAME_SAMPLES);
            stream_send_frame(*a, pcm);
            if (stream_receive_frame(*b, pcm))
                heard.insert(heard.end(), pcm, pcm + FRAME_SAMPLES);
            return heard.size() >= 40 * FRAME_SAMPLES;
        });
        ASSERT_GE(heard.size(), 40 * FRAME_SAMPLES) << c.codec;
        // Leaves the first 80 ms out of the measurement, so the start of the stream does not weigh
        // on it.
        heard.erase(heard.begin(), heard.begin() + 4 * FRAME_SAMPLES);
        EXPECT_NEAR(estimate_frequency(heard), c.freq, c.freq * 0.02) << c.codec;
        // A sine of amplitude 10000 has an RMS of about 7071, so this bound tolerates a loss of
        // some 3 dB.
        EXPECT_GT(rms(heard), 5000) << c.codec;
        EXPECT_EQ(media_stats(*b).srtp_dropped, 0u) << c.codec;
    }
}

TEST_F(StreamTest, RtcpReportsPassSrtcpBothWays)
{
    auto a = alloc_stream(), b = alloc_stream();
    const struct sa to_a = rtp_address(*a), to_b = rtp_address(*b);
    ASSERT_EQ(media_update(*a, params("PCMA", 8, to_b, media_local_key(*b))), 0);
    ASSERT_EQ(media_update(*b, params("PCMA", 8, to_a, media_local_key(*a))), 0);
    int16_t pcm[FRAME_SAMPLES];
    // Reports go out every few seconds once RTP flows.
    const bool both = run_loop(15000, 20, [&] {
        // A null frame still produces a packet, so RTP flows without any tone to prepare.
        stream_send_frame(*a, nullptr);
        stream_send_frame(*b, nullptr);
        stream_receive_frame(*a, pcm);
        stream_receive_frame(*b, pcm);
        return media_stats(*a).rtcp_received > 0 && media_stats(*b).rtcp_received > 0;
    });
    EXPECT_TRUE(both);
    EXPECT_EQ(media_stats(*a).srtp_dropped + media_stats(*b).srtp_dropped, 0u);
}

namespace {
// Filled by on_fail through its arg pointer. The count tells a single report from repeated ones.
struct FailSeen {
    int count = 0;
    int err = 0;
    std::string reason;
};
void on_fail(int err, const char *reason, void *arg)
{
    auto *seen = static_cast<FailSeen *>(arg);
    ++seen->count;
    seen->err = err;
    seen->reason = reason;
}
}  // namespace

TEST_F(StreamTest, WrongKeyDecodesNothingAndEndsInAFailureReport)
{
    // Declared before the streams, so it is destroyed after b, which was given a pointer to it.
    FailSeen seen;
    auto a = alloc_stream(), b = alloc_stream(on_fail, &seen);
    const struct sa to_a = rtp_address(*a), to_b = rtp_address(*b);
    SrtpPeer stranger(CodecKind::G722, 9);   // only for a key b will wrongly trust
    ASSERT_EQ(media_update(*a, params("G722", 9, to_b, media_local_key(*b))), 0);
    // Only b is misconfigured: a encrypts with its own key while b checks with the stranger's, so
    // no packet authenticates.
    ASSERT_EQ(media_update(*b, params("G722", 9, to_a, stranger.key_b64())), 0);
    // The first delay, for silence, lies far beyond the 5 s loop, so only the second can end the
    // stream here.
    stream_set_timeouts(*b, 30000, 1000);   // one second of nothing but failures

    int16_t pcm[FRAME_SAMPLES];
    fill_tone(pcm, FRAME_SAMPLES, 1000, 10000, 0);
    size_t ticks = 0;
    run_loop(5000, 1, [&] {
        stream_send_frame(*a, pcm);
        stream_receive_frame(*b, pcm);
        // Waits for the report but also for more than 300 ticks, so that plenty of packets have
        // been tried before the drops are counted.
        return ++ticks > 300 && seen.count > 0;
    });
    const MediaStats st = media_stats(*b);
    EXPECT_EQ(st.frames_decoded, 0u);
    EXPECT_EQ(st.rtp_received, 0u);
    EXPECT_GE(st.srtp_dropped, 40u);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.reason, "Déchiffrement SRTP impossible : clé refusée");
}

TEST_F(StreamTest, RejectsBadParametersAndKeepsRunning)
{
    auto a = alloc_stream();
    SrtpPeer peer(CodecKind::PCMU, 0);
    peer.set_sender_key(std::string(media_local_key(*a)));
    const std::string good = peer.key_b64();
    // The G729 row carries a good key, so its error can only come from the codec. The last two
    // keys keep the right length of 40 characters, so checking the length alone would let them
    // through.
    const struct { const char *codec; std::string key; int err; } cases[] = {
        {"G729", good, ENOTSUP},
        {"PCMU", good.substr(0, 32), EINVAL},            // 24 bytes
        {"PCMU", good + "AAAA", EINVAL},                 // 33 bytes
        {"PCMU", "", EINVAL},
        {"PCMU", "!!!!" + good.substr(4), EINVAL},
        {"PCMU", good.substr(0, 39) + "=", EINVAL},       // padding where a digit must be
    };
    // Accepted first, so that the refused updates have working parameters to leave in place.
    ASSERT_EQ(media_update(*a, params("PCMU", 0, peer.address(), good)), 0);
    for (const auto &c : cases)
        EXPECT_EQ(media_update(*a, params(c.codec, 0, peer.address(), c.key)), c.err) << c.codec << " " << c.key;
    MediaParams no_dst = params("PCMU", 0, peer.address(), good);
    no_dst.remote_rtp = nullptr;
    EXPECT_EQ(media_update(*a, no_dst), EINVAL);

    // Still sending with the first parameters; then a receive-only update silences it.
    size_t ticks = 0;
    run_loop(2000, 2, [&] {
        // Sends exactly ten frames, then only waits for them to arrive, which makes the exact
        // count below possible.
        if (ticks < 10) {
            stream_send_frame(*a, nullptr);
            ++ticks;
        }
        return peer.packets.size() >= 10;
    });
    EXPECT_EQ(peer.packets.size(), 10u);
    EXPECT_EQ(peer.packets.front().pt, 0);
    ASSERT_EQ(media_update(*a, params("PCMU", 0, peer.address(), good, -1, MediaDir::RecvOnly)), 0);
    const size_t before = peer.packets.size();
    ticks = 0;
    run_loop(500, 2, [&] {
        stream_send_frame(*a, nullptr);
        return ++ticks >= 20;
    });
    EXPECT_EQ(peer.packets.size(), before);
    EXPECT_EQ(media_dtmf_down(*a, '1'), ENOTSUP);   // the peer offered no telephone-event
}

TEST_F(StreamTest, DtmfGoesOutAsRfc4733Events)
{
    auto a = alloc_stream();
    SrtpPeer peer(CodecKind::G722, 9);
    peer.set_sender_key(std::string(media_local_key(*a)));
    ASSERT_EQ(media_update(*a, params("G722", 9, peer.address(), peer.key_b64(), 101)), 0);
    // Events are negotiated here, so the refusal is about the character, not about missing
    // support.
    EXPECT_EQ(media_dtmf_down(*a, 'x'), EINVAL);

    // '1' pressed at tick 5 and '#' at tick 30, each released 8 ticks (160 ms) later.
    size_t tick = 0;
    // Each step sends one frame, which is 20 ms of stream time however fast the loop runs; that is
    // why 8 ticks count as 160 ms.
    run_loop(5000, 2, [&] {
        if (tick == 5) {
            EXPECT_EQ(media_dtmf_down(*a, '1'), 0);
        }
        if (tick == 30) {
            EXPECT_EQ(media_dtmf_down(*a, '#'), 0);
        }
        if (tick == 13 || tick == 38)
            media_dtmf_up(*a);
        stream_send_frame(*a, nullptr);
        return ++tick >= 70 && peer.packets.size() >= 70;
    });
    ASSERT_EQ(peer.packets.size(), 70u);

    // Packets of one event all carry the timestamp of its start, so each key press gives one
    // entry. The pointers stay valid because the loop has ended and packets no longer grows.
    std::map<uint32_t, std::vector<const WirePacket *>> events;   // by event timestamp
    for (size_t i = 0; i < peer.packets.size(); ++i) {
        const WirePacket &p = peer.packets[i];
        if (i > 0) {
            // Audio and events share one sequence. The cast keeps the difference at 1 when the
            // number wraps from 65535 to 0.
            EXPECT_EQ(uint16_t(p.seq - peer.packets[i - 1].seq), 1) << i;
        }
        if (p.pt == 101) {
            events[p.ts].push_back(&p);
        }
        else {
            EXPECT_EQ(p.pt, 9);
        }
    }
    // Audio timestamps advance 160 per 20 ms, events or not.
    const uint32_t ts0 = peer.packets.front().ts;
    // The index counts event packets too: an audio packet at position 10 must be 1600 past the
    // first. G.722 uses an 8 kHz RTP clock despite its 16 kHz samples, hence 160 per 20 ms.
    for (size_t i = 0; i < peer.packets.size(); ++i) {
        if (peer.packets[i].pt == 9) {
            EXPECT_EQ(peer.packets[i].ts - ts0, 160 * i) << i;
        }
    }
    ASSERT_EQ(events.size(), 2u);
    // RFC 4733 numbers the digits 0 to 9 as themselves, '*' as 10 and '#' as 11.
    const int codes[] = {1, 11};
    int e = 0;
    for (const auto &[ts, pkts] : events) {
        ASSERT_GE(pkts.size(), 12u);
        uint16_t last_duration = 0;
        for (size_t i = 0; i < pkts.size(); ++i) {
            const auto &pl = pkts[i]->payload;
            ASSERT_EQ(pl.size(), 4u);
            const bool end = pl[1] & 0x80;
            // Big-endian, in timestamp units: bytes 05 00 give 1280, which is 160 ms.
            const uint16_t duration = uint16_t(pl[2] << 8 | pl[3]);
            EXPECT_EQ(pl[0], codes[e]);
            EXPECT_LE(pl[1] & 0x3f, 63);                       // volume
            EXPECT_EQ(pkts[i]->marker, i == 0);               // marker on the first packet only
            // With 12 packets, those at 9, 10 and 11 must carry the end bit and no earlier one
            // may.
            EXPECT_EQ(end, i + 3 >= pkts.size()) << i;        // three end packets close it
            if (i == 0) {
                EXPECT_EQ(duration, 160);
            }
            else if (!end) {
                EXPECT_EQ(duration, last_duration + 160);
            }
            else {
                EXPECT_GE(duration, last_duration);
            }
            last_duration = duration;
        }
        EXPECT_GE(last_duration, 8 * 160);   // held at least 160 ms
        ++e;
    }
}

TEST_F(StreamTest, WithoutAudioServerTheTimerClockKeepsCallsGoing)
{
    // Points the PulseAudio client at a socket that does not exist, so its connection fails. The
    // variable is removed right after media_init, so later tests in this process do not inherit
    // it.
    setenv("PULSE_SERVER", "unix:/nonexistent/norvo/native", 1);
    std::vector<std::string> failed;
    // A missing audio server is not an error of media_init: it returns 0 and names what failed
    // through the callback.
    ASSERT_EQ(media_init([](const char *name, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(name);
    }, &failed), 0);
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(failed, std::vector<std::string>{"pulse"});

    {
        // The inner block destroys the stream and the peer before media_close runs.
        auto a = alloc_stream();
        SrtpPeer peer(CodecKind::PCMU, 0);
        peer.set_sender_key(std::string(media_local_key(*a)));
        ASSERT_EQ(media_update(*a, params("PCMU", 0, peer.address(), peer.key_b64())), 0);
        media_set_focus(a.get());
        const uint64_t start = tmr_jiffies();
        // Nothing here calls stream_send_frame: the loop only lets a second pass, so the packets
        // counted below come from the media clock driving the focused stream.
        run_loop(3000, 10, [&] { return tmr_jiffies() - start >= 1000; });
        // 50 frames a second of silence, paced by the timer.
        EXPECT_GE(peer.packets.size(), 40u);
        EXPECT_LE(peer.packets.size(), 55u);
        EXPECT_LT(rms(peer.heard), 50);
    }
    media_close();
}
