// Call-quality figures without sockets: the E-model against G.107 reference
// points, and RFC 3550 reception statistics and reports over replayed arrivals.
#include "call_quality.h"
#include "rtcp_report.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(EModel, MatchesReferencePoints)
{
    const CodecImpairment g711 = codec_impairment(CodecKind::PCMA);
    // Each R is 93.2 less the delay and loss impairments. For 20 % loss: 95 x 20 / 45.1 = 42.13,
    // which leaves 51.07.
    const struct { double one_way_ms, loss_pct, r, mos; } cases[] = {
        {0, 0, 93.2, 4.41},       // default R: the best narrowband call
        {100, 0, 93.2, 4.41},     // no delay impairment up to 100 ms
        {200, 0, 90.16, 4.34},    // Idd(200) = 3.04
        {400, 0, 69.13, 3.56},    // Idd(400) = 24.07
        {0, 1, 89.56, 4.33},      // Ie,eff = 95 x 1 / 26.1
        {0, 5, 77.42, 3.92},      // Ie,eff = 95 x 5 / 30.1
        {0, 20, 51.07, 2.63},
        {0, 100, 17.26, 1.18},
        {1000, 50, 0, 1.0},       // R clamped at 0, MOS at 1
    };
    for (const auto &c : cases) {
        const double r = rating_factor(c.one_way_ms, c.loss_pct, g711);
        EXPECT_NEAR(r, c.r, 0.05) << c.one_way_ms << " ms, " << c.loss_pct << " %";
        EXPECT_NEAR(mos_from_rating(r), c.mos, 0.01) << c.one_way_ms << " ms, " << c.loss_pct << " %";
    }
    // Around the middle of the scale, then beyond both ends: the MOS stays within 1 to 4.5
    // whatever rating comes in.
    EXPECT_NEAR(mos_from_rating(50), 2.58, 0.01);
    EXPECT_EQ(mos_from_rating(120), 4.5);
    EXPECT_EQ(mos_from_rating(-5), 1.0);
}

TEST(EModel, AssessmentWaitsForAnIntervalAndCountsLateLoss)
{
    QualityInputs in;
    // Playout counts alone give no score: the MOS stays unset until loss_pct is known, even when
    // that loss is 0.
    in.playout = {1000, 12, 0, 0};
    EXPECT_FALSE(assess_quality(in).mos) << "no reception interval yet";

    in.loss_pct = 0;
    in.rtt_ms = 40;
    const double clean = *assess_quality(in).mos;
    EXPECT_GT(clean, 4.3);
    in.playout.late = 50;   // about 5 % late at our end weighs like network loss
    const CallQuality late = assess_quality(in);
    ASSERT_TRUE(late.late_pct);
    // 50 late against 1000 in the playout counts: 50 / 1050 = 4.76 %.
    EXPECT_NEAR(*late.late_pct, 4.76, 0.01);
    // The first 20 is half the 40 ms round trip. The delays add up to 100 ms, where delay costs
    // nothing yet, so only the late frames lower this score. No codec was set in the inputs, and
    // PCMU's impairment is what the result must match.
    EXPECT_NEAR(*late.mos, mos_from_rating(rating_factor(20 + 60 + 20, *late.late_pct,
                                                         codec_impairment(CodecKind::PCMU))), 1e-9);
    EXPECT_EQ(late.frames_concealed, 12u);
}

TEST(QualityText, EventListsKnownFiguresAndSummaryIsFrench)
{
    // Figures that are not set are left out of both texts instead of being printed as zero.
    CallQuality q;
    q.frames_concealed = 3;
    EXPECT_EQ(format_quality_event(q), "concealed=3");
    EXPECT_EQ(format_quality_summary(q), "Qualité de l'appel : trames masquées 3");

    q.mos = 4.213;
    q.loss_pct = 0.39;
    q.loss_total_pct = 0.41;
    q.jitter_ms = 12.3;
    q.rtt_ms = 38.4;
    q.far_end = FarEndView{1.17, 4, 3.5};
    // The event keeps a decimal point and a fixed order of keys. The summary below rounds further,
    // uses decimal commas (4.213 becomes 4,2) and leaves out the total loss and the far end's
    // view.
    EXPECT_EQ(format_quality_event(q), "mos=4.21;loss_pct=0.39;jitter_ms=12.3;rtt_ms=38.4;loss_total_pct=0.41;"
                                       "concealed=3;remote_loss_pct=1.17;remote_lost=4;remote_jitter_ms=3.5");
    EXPECT_EQ(format_quality_summary(q), "Qualité de l'appel : MOS 4,2 · perte 0,4 % · gigue 12 ms · "
                                         "aller-retour 38 ms · trames masquées 3");
}

namespace {

constexpr uint32_t FAR_SSRC = 0xfa000001;
// NTP time is 32.32 fixed point: whole seconds in the upper half, the fraction in the lower.
constexpr uint64_t NTP_ONE_SECOND = 1ull << 32;

// Reads a 32-bit field in network byte order; four bytes must exist from `at` on.
uint32_t word(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Packets every 20 ms from the far end; `keep` decides which arrive, `delay_us`
// when (relative to their send time).
void replay(RtcpState &st, uint16_t first_seq, int count, uint64_t start_us,
            bool (*keep)(int), uint64_t (*delay_us)(int))
{
    for (int i = 0; i < count; ++i) {
        if (!keep(i))
            continue;
        // A dropped packet still uses up its sequence number and timestamp, so the receiver sees a
        // gap. The cast lets the number wrap from 65535 to 0, and 160 timestamp units per 20 ms
        // make an 8 kHz clock.
        rtcp_on_rtp(st, FAR_SSRC, uint16_t(first_seq + i), 1000u + 160u * uint32_t(i),
                    start_us + 20000u * uint64_t(i) + delay_us(i));
    }
}

}  // namespace

TEST(RtcpReport, ReceptionLossAndJitterOverReplayedArrivals)
{
    const struct {
        const char *pattern;
        uint16_t first_seq;
        bool (*keep)(int);
        uint64_t (*delay_us)(int);
        // Losing every 20th of 201 packets drops indexes 19, 39 … 199, ten in all: 10 x 256 / 201
        // = 12.7, cut to 12.
        uint8_t fraction;      // of 256
        int32_t lost;
        double jitter_ms_min, jitter_ms_max;
    } cases[] = {
        {"steady", 100, [](int) { return true; }, [](int) { return uint64_t{0}; }, 0, 0, 0, 0.01},
        {"every 20th lost", 100, [](int i) { return i % 20 != 19; }, [](int) { return uint64_t{0}; },
         12, 10, 0, 0.01},
        {"across the sequence wrap", 65500, [](int i) { return i % 20 != 19; },
         [](int) { return uint64_t{0}; }, 12, 10, 0, 0.01},
        {"alternating 0 and 30 ms late", 7, [](int) { return true; },
         [](int i) { return uint64_t(i % 2 ? 30000 : 0); }, 0, 0, 25, 30},
    };
    for (const auto &c : cases) {
        RtcpState st;
        st.ssrc = 0x11112222;
        st.cname = "norvo-test";
        // With 201 packets the last one, index 200, arrives in every pattern. Were the final
        // packet a lost one, the receiver could not know of it and the counts would differ.
        replay(st, c.first_seq, 201, 5000000, c.keep, c.delay_us);
        ASSERT_TRUE(rtcp_total_loss_pct(st)) << c.pattern;
        EXPECT_NEAR(*rtcp_total_loss_pct(st), 100.0 * c.lost / 201, 0.01) << c.pattern;
        const std::vector<uint8_t> rr = rtcp_build_report(st, 10000000, 0);
        // 8 bytes of header and sender SSRC, then one 24-byte report block.
        ASSERT_GE(rr.size(), 32u) << c.pattern;
        EXPECT_EQ(rr[0], 0x81) << c.pattern << ": version 2, one block";
        EXPECT_EQ(rr[1], 201) << c.pattern << ": RR, nothing sent";
        EXPECT_EQ(word(rr, 8), FAR_SSRC) << c.pattern;
        EXPECT_EQ(rr[12], c.fraction) << c.pattern;
        // The block's second word holds the loss fraction in its top byte and the cumulative loss
        // in the lower 24 bits.
        EXPECT_EQ(int32_t(word(rr, 12) & 0xffffff), c.lost) << c.pattern;
        // The upper 16 bits count sequence wraps: from 65500 the highest is 65700, that is one
        // wrap and sequence number 164.
        EXPECT_EQ(word(rr, 16), uint32_t(c.first_seq) + 200) << c.pattern << ": extended highest";
        // Jitter is reported in timestamp units, 8 to the millisecond. It is a running average, so
        // alternating delays of 0 and 30 ms approach 30 without passing it.
        const double jitter_ms = word(rr, 20) / 8.0;
        EXPECT_GE(jitter_ms, c.jitter_ms_min) << c.pattern;
        EXPECT_LE(jitter_ms, c.jitter_ms_max) << c.pattern;
    }
}

TEST(RtcpReport, SenderReportsOnlyWhileSendingAndBlocksOnlyForSourcesHeard)
{
    RtcpState st;
    st.ssrc = 0x11112222;
    st.cname = "norvo-test";
    uint64_t now = 1000000;
    const uint64_t ntp = 3900000000ull * NTP_ONE_SECOND;
    rtcp_on_sent(st, 5000, 160, now);
    rtcp_on_rtp(st, FAR_SSRC, 1, 0, now);
    // Each report built closes an interval, so the order of the three builds in this test matters.
    std::vector<uint8_t> r = rtcp_build_report(st, now + 20000, ntp);
    EXPECT_EQ(r[1], 200) << "SR after sending";
    EXPECT_EQ(r[0] & 0x1f, 1);
    EXPECT_EQ(word(r, 8), 3900000000u) << "NTP seconds";
    // The sender report gives the RTP time of the report itself, not of the last packet: 20 ms
    // after timestamp 5000 is 5160.
    EXPECT_EQ(word(r, 16), 5000u + 160u) << "RTP clock moved on by 20 ms";
    EXPECT_EQ(word(r, 20), 1u);
    EXPECT_EQ(word(r, 24), 160u);

    // Nothing sent since: still a sender until the report after next.
    r = rtcp_build_report(st, now += 5000000, ntp);
    EXPECT_EQ(r[1], 200);
    EXPECT_EQ(r[0] & 0x1f, 0) << "the far end was not heard in this interval";
    r = rtcp_build_report(st, now += 5000000, ntp);
    EXPECT_EQ(r[1], 201) << "RR once two intervals passed without sending";

    const std::vector<uint8_t> bye = rtcp_build_bye(st, now, ntp);
    // The closing BYE takes 8 bytes, a 4-byte header and the SSRC; its packet type is the header's
    // second byte, hence 7 from the end.
    EXPECT_EQ(bye[bye.size() - 7], 203) << "BYE last";
    EXPECT_EQ(word(bye, bye.size() - 4), st.ssrc);
}

TEST(RtcpReport, RoundTripAndFarEndViewFromItsReportBlocks)
{
    RtcpState st;
    st.ssrc = 0x11112222;
    const uint64_t sent_ntp = 3900000000ull * NTP_ONE_SECOND;
    // The middle 32 bits of the NTP time, in units of 1/65536 s, are what a report block echoes to
    // name the SR it answers.
    const uint32_t lsr = uint32_t(sent_ntp >> 16);
    // Back 250 ms later, 200 ms of which the far end held the SR: 50 ms round trip.
    const uint64_t back = sent_ntp + NTP_ONE_SECOND / 4;
    // In wire units: 64 / 256 is 25 % lost, jitter 160 / 8 is 20 ms, and 65536 / 5 is a hold of
    // 0.2 s.
    rtcp_on_report_block(st, st.ssrc, 64, 7, 160, lsr, 65536 / 5, back);
    ASSERT_TRUE(st.rtt_ms);
    EXPECT_NEAR(*st.rtt_ms, 50, 0.1);
    ASSERT_TRUE(st.far_end);
    EXPECT_NEAR(st.far_end->fraction_lost_pct, 25, 0.01);
    EXPECT_EQ(st.far_end->cumulative_lost, 7);
    EXPECT_NEAR(st.far_end->jitter_ms, 20, 0.01);

    // A block about another source, or one without our SR, leaves the round trip alone.
    rtcp_on_report_block(st, 0x33334444, 0, 0, 0, lsr, 0, back);
    rtcp_on_report_block(st, st.ssrc, 0, 0, 0, 0, 0, back);
    EXPECT_NEAR(*st.rtt_ms, 50, 0.1);
    // A DLSR larger than the elapsed time (the far end's clock) is no round trip.
    rtcp_on_report_block(st, st.ssrc, 0, 0, 0, lsr, 65536, back);
    // 65536 is a hold of one second against 250 ms elapsed, so the difference would be negative
    // and the earlier 50 ms stays.
    EXPECT_NEAR(*st.rtt_ms, 50, 0.1);
}
