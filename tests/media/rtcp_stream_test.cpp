// RTCP of a call stream against a far end of this file: reception figures with
// a known loss, SR while sending and RR otherwise, report blocks only for a
// source heard, the round trip from the far end's reports, and a BYE that
// leaves as SRTCP when the stream ends.
#include "media.h"
#include "media_stream.h"
#include "media_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t FAR_SSRC = 0x5eed0001;

std::string make_key(uint8_t *key)
{
    rand_bytes(key, 30);
    char b64[41];
    size_t len = 40;
    base64_encode(key, 30, b64, &len);
    return std::string(b64, len);
}

uint32_t word(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// One RTCP packet of a compound, as decrypted by the far end.
struct Rtcp {
    uint8_t pt;
    uint8_t count;
    std::vector<uint8_t> bytes;   // the whole packet, header included
};

// The far end: an RTP socket it sends from (what it receives is ignored) and an
// RTCP socket whose SRTCP it decrypts with the stream's key.
class RtcpFarEnd {
public:
    RtcpFarEnd()
    {
        sa_set_str(&rtp_addr, "127.0.0.1", 0);
        sa_set_str(&rtcp_addr, "127.0.0.1", 0);
        EXPECT_EQ(udp_listen(&rtp_, &rtp_addr, ignore, nullptr), 0);
        EXPECT_EQ(udp_listen(&rtcp_, &rtcp_addr, on_rtcp, this), 0);
        udp_local_get(rtp_, &rtp_addr);
        udp_local_get(rtcp_, &rtcp_addr);
        uint8_t key[30];
        key_b64 = make_key(key);
        EXPECT_EQ(srtp_alloc(&tx_, SRTP_AES_CM_128_HMAC_SHA1_80, key, 30, 0), 0);
    }
    ~RtcpFarEnd()
    {
        mem_deref(rtp_);
        mem_deref(rtcp_);
        mem_deref(tx_);
        mem_deref(rx_);
    }

    void set_stream_key(std::string_view b64)
    {
        uint8_t key[64];
        size_t len = sizeof(key);
        ASSERT_EQ(base64_decode(b64.data(), b64.size(), key, &len), 0);
        ASSERT_EQ(srtp_alloc(&rx_, SRTP_AES_CM_128_HMAC_SHA1_80, key, len, 0), 0);
    }

    // One 20 ms PCMA packet; the number goes on even when `lose` keeps it home.
    void send_rtp(const struct sa &dst, bool lose)
    {
        const uint16_t seq = seq_++;
        const uint32_t ts = ts_;
        ts_ += 160;
        if (lose)
            return;
        struct mbuf *mb = mbuf_alloc(256);
        struct rtp_header hdr {};
        hdr.ver = 2;
        hdr.pt = 8;
        hdr.seq = seq;
        hdr.ts = ts;
        hdr.ssrc = FAR_SSRC;
        rtp_hdr_encode(mb, &hdr);
        for (int i = 0; i < 160; ++i)
            mbuf_write_u8(mb, 0xd5);
        mb->pos = 0;
        srtp_encrypt(tx_, mb);
        udp_send(rtp_, &dst, mb);
        mem_deref(mb);
    }

    // An RR about the stream's source, answering its last SR after `held_ms`.
    void send_rr(const struct sa &dst, uint32_t about, uint32_t lsr, uint32_t held_ms)
    {
        struct mbuf *mb = mbuf_alloc(128);
        const uint32_t words[] = {0x81c90007, 0x5eed0002, about, (13u << 24) | 9u, 1000, 80, lsr,
                                  held_ms * 65536 / 1000};
        for (uint32_t w : words)
            mbuf_write_u32(mb, htonl(w));
        mb->pos = 0;
        srtcp_encrypt(tx_, mb);
        udp_send(rtcp_, &dst, mb);
        mem_deref(mb);
    }

    std::vector<std::vector<Rtcp>> compounds;    // decrypted, in arrival order
    std::vector<std::vector<uint8_t>> raw;       // as on the wire
    uint64_t undecryptable = 0;
    std::string key_b64;
    struct sa rtp_addr {}, rtcp_addr {};

private:
    static void ignore(const struct sa *, struct mbuf *, void *) {}
    static void on_rtcp(const struct sa *, struct mbuf *mb, void *arg)
    {
        auto *self = static_cast<RtcpFarEnd *>(arg);
        self->raw.emplace_back(mbuf_buf(mb), mbuf_buf(mb) + mbuf_get_left(mb));
        if (!self->rx_ || srtcp_decrypt(self->rx_, mb)) {
            ++self->undecryptable;
            return;
        }
        std::vector<Rtcp> packets;
        const uint8_t *p = mbuf_buf(mb);
        size_t left = mbuf_get_left(mb);
        while (left >= 4) {
            const size_t len = 4 * (size_t(p[2] << 8 | p[3]) + 1);
            if (len > left)
                break;
            packets.push_back({p[1], uint8_t(p[0] & 0x1f), std::vector<uint8_t>(p, p + len)});
            p += len;
            left -= len;
        }
        self->compounds.push_back(std::move(packets));
    }

    struct udp_sock *rtp_ = nullptr;
    struct udp_sock *rtcp_ = nullptr;
    struct srtp *tx_ = nullptr;
    struct srtp *rx_ = nullptr;
    uint16_t seq_ = 40000;
    uint32_t ts_ = 123456;
};

class RtcpStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_libre();
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        ASSERT_EQ(media_alloc(ms, &local, nullptr, nullptr), 0);
        sa_set_str(&to_stream, "127.0.0.1", media_rtp_port(*ms));
        sa_set_str(&to_stream_rtcp, "127.0.0.1", media_rtcp_port(*ms));
        far.set_stream_key(media_local_key(*ms));
        stream_set_rtcp_interval(*ms, 1000);
        update(MediaDir::SendRecv);
    }

    void update(MediaDir dir)
    {
        MediaParams p;
        p.codec = "PCMA";
        p.pt = 8;
        p.remote_rtp = &far.rtp_addr;
        p.remote_rtcp = &far.rtcp_addr;
        p.remote_key = far.key_b64;
        p.dir = dir;
        ASSERT_EQ(media_update(*ms, p), 0);
    }

    // The last report of the stream (its first packet, SR or RR), if any.
    const Rtcp *last_report() const
    {
        return far.compounds.empty() || far.compounds.back().empty() ? nullptr : &far.compounds.back()[0];
    }

    RtcpFarEnd far;
    MediaStreamPtr ms;
    struct sa to_stream {}, to_stream_rtcp {};
    int16_t pcm[FRAME_SAMPLES] = {};
};

}  // namespace

TEST_F(RtcpStreamTest, FiguresMatchAFarEndThatDropsEveryTwentiethPacket)
{
    int n = 0;
    size_t answered = 0;
    const bool done = run_loop(20000, 20, [&] {
        far.send_rtp(to_stream, ++n % 20 == 0);
        stream_send_frame(*ms, pcm);
        stream_receive_frame(*ms, pcm);
        // Answer each SR that carries a block about us, as a far end would.
        for (; answered < far.compounds.size(); ++answered) {
            const auto &c = far.compounds[answered];
            if (!c.empty() && c[0].pt == 200)
                far.send_rr(to_stream_rtcp, word(c[0].bytes, 4), uint32_t(word(c[0].bytes, 8) << 16 |
                                                                          word(c[0].bytes, 12) >> 16), 0);
        }
        const CallQuality q = media_quality(*ms);
        return n > 300 && q.rtt_ms && q.mos;
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(far.undecryptable, 0u);
    const CallQuality q = media_quality(*ms);
    ASSERT_TRUE(q.loss_total_pct);
    EXPECT_NEAR(*q.loss_total_pct, 5, 0.5);
    ASSERT_TRUE(q.loss_pct);
    EXPECT_NEAR(*q.loss_pct, 5, 3.5);
    ASSERT_TRUE(q.jitter_ms);
    EXPECT_LT(*q.jitter_ms, 20);
    EXPECT_LT(*q.rtt_ms, 200) << "loopback";
    ASSERT_TRUE(q.far_end);
    EXPECT_NEAR(q.far_end->fraction_lost_pct, 13 * 100.0 / 256, 0.01);
    EXPECT_EQ(q.far_end->cumulative_lost, 9);
    EXPECT_NEAR(q.far_end->jitter_ms, 10, 0.01);
    EXPECT_GT(*q.mos, 3.5);
    EXPECT_LT(*q.mos, 4.2) << "5 % loss costs about half a point";

    // The stream's own report block says the same of the far end's source.
    const Rtcp *sr = last_report();
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->pt, 200);
    ASSERT_EQ(sr->count, 1);
    EXPECT_EQ(word(sr->bytes, 28), FAR_SSRC);
    const uint32_t highest = word(sr->bytes, 36);
    EXPECT_NEAR(double(word(sr->bytes, 32) & 0xffffff), (highest - 40000 + 1) / 20.0, 1);
}

TEST_F(RtcpStreamTest, ReceiverReportsOnceSendingStopsAndBlocksOnlyForASourceHeard)
{
    // Both ways first: sender reports with a block.
    bool ok = run_loop(10000, 20, [&] {
        far.send_rtp(to_stream, false);
        stream_send_frame(*ms, pcm);
        const Rtcp *r = last_report();
        return r && r->pt == 200 && r->count == 1;
    });
    ASSERT_TRUE(ok);
    // We only receive now: receiver reports follow.
    update(MediaDir::RecvOnly);
    ok = run_loop(15000, 20, [&] {
        far.send_rtp(to_stream, false);
        stream_send_frame(*ms, pcm);
        const Rtcp *r = last_report();
        return r && r->pt == 201 && r->count == 1;
    });
    ASSERT_TRUE(ok) << "no RR after sending stopped";
    // The far end falls silent: its source gets no block any more.
    ok = run_loop(10000, 20, [&] {
        const Rtcp *r = last_report();
        return r && r->pt == 201 && r->count == 0;
    });
    EXPECT_TRUE(ok) << "a block kept for a source not heard";
    EXPECT_EQ(far.undecryptable, 0u);
}

TEST_F(RtcpStreamTest, ByeLeavesAsSrtcpWhenTheStreamEnds)
{
    ASSERT_TRUE(run_loop(10000, 20, [&] {
        stream_send_frame(*ms, pcm);
        return !far.compounds.empty();
    }));
    const size_t before = far.raw.size();
    ms.reset();
    ASSERT_TRUE(run_loop(3000, 5, [&] { return far.raw.size() > before; })) << "no BYE";
    EXPECT_EQ(far.undecryptable, 0u) << "BYE not decryptable with the stream's key";
    const std::vector<Rtcp> &bye = far.compounds.back();
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ(bye.back().pt, 203);
    // On the wire: the SRTCP index with its E bit set, and no clear BYE.
    const std::vector<uint8_t> &wire = far.raw.back();
    ASSERT_GT(wire.size(), 14u);
    EXPECT_TRUE(wire[wire.size() - 14] & 0x80) << "E flag";
    const std::vector<uint8_t> &clear = bye.back().bytes;
    EXPECT_EQ(std::search(wire.begin() + 8, wire.end(), clear.begin(), clear.end()), wire.end());
}
