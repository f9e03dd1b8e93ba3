// rtcp_wire.cpp: libre's RTCP socket and messages on one side, plain numbers on the other.
#include "rtcp_wire.h"

#include "re_include.h"

#include <ctime>

int rtcp_send_bytes(struct rtp_sock *rtp, const struct sa *dst, const std::vector<uint8_t> &bytes)
{
    // Room for the SRTCP index and tag appended in place by the send helper.
    struct mbuf *mb = mbuf_alloc(bytes.size() + 32);
    if (!mb)
        return ENOMEM;
    int err = mbuf_write_mem(mb, bytes.data(), bytes.size());
    if (!err) {
        // Writing left pos at the end, and udp_send sends from pos on; without the rewind the
        // packet would be empty.
        mb->pos = 0;
        err = udp_send(static_cast<struct udp_sock *>(rtcp_sock(rtp)), dst, mb);
    }
    mem_deref(mb);
    return err;
}

namespace {

void read_blocks(RtcpState &st, const struct rtcp_rr *rrv, unsigned count, uint64_t ntp_now)
{
    // A null rrv ends the loop at once, whatever count says.
    for (unsigned i = 0; rrv && i < count; ++i) {
        const struct rtcp_rr &rr = rrv[i];
        rtcp_on_report_block(st, rr.ssrc, uint8_t(rr.fraction), rr.lost, rr.jitter, rr.lsr, rr.dlsr, ntp_now);
    }
}

}  // namespace

void rtcp_read_msg(RtcpState &st, const struct rtcp_msg *msg)
{
    if (!msg)
        return;
    // Read once, so that all blocks of one message are measured against the same arrival time.
    const uint64_t ntp_now = rtcp_ntp_now();
    switch (msg->hdr.pt) {
    case RTCP_SR:
        rtcp_on_sender_report(st, msg->r.sr.ssrc, msg->r.sr.ntp_sec, msg->r.sr.ntp_frac, rtcp_monotonic_us());
        read_blocks(st, msg->r.sr.rrv, msg->hdr.count, ntp_now);
        break;
    case RTCP_RR:
        read_blocks(st, msg->r.rr.rrv, msg->hdr.count, ntp_now);
        break;
    default:
        break;
    }
}

uint64_t rtcp_monotonic_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

uint64_t rtcp_ntp_now()
{
    constexpr uint64_t NTP_UNIX_OFFSET = 2208988800u;   // 1900 to 1970, in seconds
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds become units of 1/2^32 s: 500000000 gives 2^31, half a second. The value stays
    // below 2^30 before the shift, so the product fits in 64 bits.
    const uint64_t frac = (uint64_t(ts.tv_nsec) << 32) / 1000000000u;
    // The shift drops seconds beyond 32 bits, so the count wraps to 0 in 2036, as NTP's own does.
    return (uint64_t(ts.tv_sec) + NTP_UNIX_OFFSET) << 32 | frac;
}
