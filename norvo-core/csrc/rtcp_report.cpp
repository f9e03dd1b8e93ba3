// rtcp_report.cpp: RFC 3550 reception statistics (appendix A.1, A.3, A.8) and
// the packets we send.
#include "rtcp_report.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t MAX_DROPOUT = 3000;
constexpr uint32_t MAX_MISORDER = 100;
constexpr uint32_t SEQ_MOD = 1u << 16;
constexpr uint8_t RTCP_VERSION = 2;
constexpr uint8_t PT_SR = 200, PT_RR = 201, PT_SDES = 202, PT_BYE = 203;

void start_source(RtpReception &rx, uint32_t ssrc, uint16_t seq)
{
    const uint32_t last_sr = rx.ssrc == ssrc ? rx.last_sr : 0;
    const uint64_t last_sr_us = rx.ssrc == ssrc ? rx.last_sr_us : 0;
    rx = RtpReception{};
    rx.active = true;
    rx.ssrc = ssrc;
    rx.base_seq = seq;
    rx.max_seq = seq;
    rx.last_sr = last_sr;
    rx.last_sr_us = last_sr_us;
}

// Appendix A.1 without probation: returns false for a packet not counted (the
// first of a large jump, until the next one confirms the new numbering).
bool update_seq(RtpReception &rx, uint16_t seq)
{
    const uint16_t udelta = uint16_t(seq - rx.max_seq);
    if (udelta < MAX_DROPOUT) {
        if (seq < rx.max_seq)
            rx.cycles += SEQ_MOD;
        rx.max_seq = seq;
    }
    else if (udelta <= SEQ_MOD - MAX_MISORDER) {
        if (seq == rx.bad_seq) {
            // Two packets in a row agree: the peer restarted its numbering.
            const uint32_t ssrc = rx.ssrc;
            start_source(rx, ssrc, seq);
        }
        else {
            rx.bad_seq = (seq + 1u) & (SEQ_MOD - 1);
            return false;
        }
    }
    // else: duplicate or reordered, counted
    ++rx.received;
    return true;
}

uint32_t extended_max(const RtpReception &rx)
{
    return rx.cycles + rx.max_seq;
}

uint32_t expected(const RtpReception &rx)
{
    return extended_max(rx) - rx.base_seq + 1;
}

// Cumulative loss clamped to the 24-bit signed field.
int32_t cumulative_lost(const RtpReception &rx)
{
    const int64_t lost = int64_t(expected(rx)) - int64_t(rx.received);
    return int32_t(std::clamp<int64_t>(lost, -0x800000, 0x7fffff));
}

uint32_t ntp_middle(uint64_t ntp)
{
    return uint32_t(ntp >> 16);
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_header(std::vector<uint8_t> &out, uint8_t count, uint8_t pt, size_t words_after)
{
    out.push_back(uint8_t(RTCP_VERSION << 6 | (count & 0x1f)));
    out.push_back(pt);
    out.push_back(uint8_t(words_after >> 8));
    out.push_back(uint8_t(words_after));
}

// Closes the reception interval and writes its report block (24 bytes).
void put_report_block(std::vector<uint8_t> &out, RtpReception &rx, uint64_t now_us)
{
    const uint32_t exp = expected(rx);
    const uint32_t exp_interval = exp - rx.expected_prior;
    const uint32_t rec_interval = rx.received - rx.received_prior;
    rx.expected_prior = exp;
    rx.received_prior = rx.received;
    const int64_t lost_interval = int64_t(exp_interval) - int64_t(rec_interval);
    const uint8_t fraction =
        exp_interval == 0 || lost_interval <= 0 ? 0 : uint8_t(std::min<int64_t>(255, (lost_interval << 8) / exp_interval));
    rx.fraction = fraction;

    put32(out, rx.ssrc);
    put32(out, uint32_t(fraction) << 24 | (uint32_t(cumulative_lost(rx)) & 0xffffff));
    put32(out, extended_max(rx));
    put32(out, uint32_t(std::lround(rx.jitter)));
    put32(out, rx.last_sr);
    // Delay since that SR in 1/65536 s (64-bit: an hour of microseconds times 65536 fits).
    const uint64_t dlsr = rx.last_sr ? (now_us - rx.last_sr_us) * 65536 / 1000000 : 0;
    put32(out, uint32_t(std::min<uint64_t>(dlsr, UINT32_MAX)));
}

void put_reception(std::vector<uint8_t> &out, RtcpState &st, uint64_t now_us, uint64_t ntp_now)
{
    // A sender is one that sent RTP since the report before last.
    const bool we_sent = st.packets_sent != st.sent_at_report[1] && st.packets_sent > 0;
    const bool block = st.rx.active && st.rx.heard;
    const uint8_t count = block ? 1 : 0;
    if (we_sent) {
        put_header(out, count, PT_SR, 6 + 6 * count);
        put32(out, st.ssrc);
        put32(out, uint32_t(ntp_now >> 32));
        put32(out, uint32_t(ntp_now));
        // Our RTP clock now: the last timestamp sent, moved on by the time since.
        const uint64_t since_us = now_us - st.last_send_us;
        put32(out, st.last_ts + uint32_t(since_us * RTCP_CLOCK_KHZ / 1000));
        put32(out, st.packets_sent);
        put32(out, st.octets_sent);
    }
    else {
        put_header(out, count, PT_RR, 1 + 6 * count);
        put32(out, st.ssrc);
    }
    if (block)
        put_report_block(out, st.rx, now_us);
    else if (st.rx.active)
        st.rx.fraction.reset();   // nothing heard: no figure for this interval
    st.rx.heard = false;
    st.sent_at_report[1] = st.sent_at_report[0];
    st.sent_at_report[0] = st.packets_sent;
    ++st.reports;
}

void put_sdes(std::vector<uint8_t> &out, const RtcpState &st)
{
    const size_t name = std::min<size_t>(st.cname.size(), 255);
    // SSRC, CNAME item (type, length, text), the END item, padded to 32 bits.
    const size_t bytes = 4 + 2 + name + 1;
    const size_t words = (bytes + 3) / 4;
    put_header(out, 1, PT_SDES, words);
    put32(out, st.ssrc);
    out.push_back(1);
    out.push_back(uint8_t(name));
    out.insert(out.end(), st.cname.begin(), st.cname.begin() + std::ptrdiff_t(name));
    for (size_t i = 6 + name; i < words * 4; ++i)
        out.push_back(0);
}

}  // namespace

void rtcp_on_rtp(RtcpState &st, uint32_t ssrc, uint16_t seq, uint32_t ts, uint64_t now_us)
{
    RtpReception &rx = st.rx;
    if (!rx.active || rx.ssrc != ssrc) {
        start_source(rx, ssrc, seq);
        rx.received = 1;
    }
    else if (!update_seq(rx, seq))
        return;
    rx.heard = true;

    // Appendix A.8, in RTP units; a packet with the timestamp of the previous one
    // (a packet of the same frame) says nothing about the network.
    const uint32_t arrival = uint32_t(now_us * RTCP_CLOCK_KHZ / 1000);
    const int32_t transit = int32_t(arrival - ts);
    if (rx.have_transit && ts != rx.last_ts) {
        const double d = std::abs(double(int64_t(transit) - int64_t(rx.transit)));
        rx.jitter += (d - rx.jitter) / 16;
    }
    rx.transit = transit;
    rx.have_transit = true;
    rx.last_ts = ts;
}

void rtcp_on_sent(RtcpState &st, uint32_t ts, size_t payload, uint64_t now_us)
{
    ++st.packets_sent;
    st.octets_sent += uint32_t(payload);
    st.last_ts = ts;
    st.last_send_us = now_us;
}

void rtcp_on_sender_report(RtcpState &st, uint32_t ssrc, uint32_t ntp_sec, uint32_t ntp_frac, uint64_t now_us)
{
    if (!st.rx.active || st.rx.ssrc != ssrc) {
        // An SR may come before the first RTP packet of its source.
        if (st.rx.active)
            return;
        st.rx.ssrc = ssrc;
    }
    st.rx.last_sr = ntp_middle(uint64_t(ntp_sec) << 32 | ntp_frac);
    st.rx.last_sr_us = now_us;
}

void rtcp_on_report_block(RtcpState &st, uint32_t about_ssrc, uint8_t fraction, int32_t lost, uint32_t jitter,
                          uint32_t lsr, uint32_t dlsr, uint64_t ntp_now)
{
    if (about_ssrc != st.ssrc)
        return;
    st.far_end = FarEndView{fraction * 100.0 / 256, lost, double(jitter) / RTCP_CLOCK_KHZ};
    if (!lsr)
        return;   // the peer has had no SR of ours yet
    // A - LSR - DLSR in 1/65536 s, modulo 2^32; a negative result (clock
    // trouble at the peer) or one beyond a minute is not a round trip.
    const int32_t rtt = int32_t(ntp_middle(ntp_now) - lsr - dlsr);
    if (rtt < 0 || rtt > 60 * 65536)
        return;
    st.rtt_ms = double(rtt) * 1000 / 65536;
}

std::vector<uint8_t> rtcp_build_report(RtcpState &st, uint64_t now_us, uint64_t ntp_now)
{
    std::vector<uint8_t> out;
    put_reception(out, st, now_us, ntp_now);
    put_sdes(out, st);
    return out;
}

std::vector<uint8_t> rtcp_build_bye(RtcpState &st, uint64_t now_us, uint64_t ntp_now)
{
    std::vector<uint8_t> out;
    put_reception(out, st, now_us, ntp_now);
    put_sdes(out, st);
    put_header(out, 1, PT_BYE, 1);
    put32(out, st.ssrc);
    return out;
}

std::optional<double> rtcp_total_loss_pct(const RtcpState &st)
{
    if (!st.rx.active || st.rx.received == 0)
        return std::nullopt;
    const int32_t lost = cumulative_lost(st.rx);
    return lost <= 0 ? 0.0 : 100.0 * lost / double(expected(st.rx));
}
