// rtcp_report.h: our side of RTCP (RFC 3550) for one call: reception statistics
// of the peer's source, the counts of what we send, the compound reports and the
// BYE we send, and what the peer's reports say about us.
//
// libre 1.1.0 sends its own reports once rtcp_start() is called, but it keeps
// sending SRs for the rest of the call after a single RTP packet went out, and
// a report block for every source it ever heard; it also sends its BYE from the
// RTP socket's destructor, after our SRTCP helper is gone. So the stream never
// calls rtcp_start() and sends what this module builds instead.
//
// Pure code over plain numbers: the caller passes the clocks (a monotonic one
// in microseconds, and the 64-bit NTP wall clock), so tests replay arrivals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "call_quality.h"

// Every codec here runs an 8 kHz RTP clock.
constexpr uint32_t RTCP_CLOCK_KHZ = 8;

// Reception of the peer's current source (sequence numbers, loss, jitter).
struct RtpReception {
    bool active = false;
    uint32_t ssrc = 0;
    uint16_t max_seq = 0;
    uint32_t cycles = 0;           // wrap-arounds, times 65536
    uint32_t base_seq = 0;
    uint32_t bad_seq = 0x10000;    // a jump kept only when the next packet confirms it
    uint32_t received = 0;
    uint32_t expected_prior = 0;
    uint32_t received_prior = 0;
    double jitter = 0;             // in RTP timestamp units
    bool have_transit = false;
    int32_t transit = 0;
    uint32_t last_ts = 0;
    bool heard = false;            // a packet since the last report
    // The peer's last SR: the middle 32 bits of its NTP time, and when it came.
    uint32_t last_sr = 0;
    uint64_t last_sr_us = 0;
    // Figures of the last closed interval.
    std::optional<uint8_t> fraction;
};

struct RtcpState {
    uint32_t ssrc = 0;             // ours
    std::string cname;
    RtpReception rx;
    // Sending.
    uint32_t packets_sent = 0;
    uint32_t octets_sent = 0;
    uint32_t last_ts = 0;          // RTP timestamp of our last packet
    uint64_t last_send_us = 0;
    uint32_t sent_at_report[2] = {};   // packets_sent at the last two reports
    unsigned reports = 0;
    // From the peer's reports about our source.
    std::optional<FarEndView> far_end;
    std::optional<double> rtt_ms;
};

// One received RTP packet of `ssrc`; a new SSRC starts the statistics over.
void rtcp_on_rtp(RtcpState &st, uint32_t ssrc, uint16_t seq, uint32_t ts, uint64_t now_us);
// One RTP packet sent with this timestamp and payload size.
void rtcp_on_sent(RtcpState &st, uint32_t ts, size_t payload, uint64_t now_us);
// The peer's SR (its SSRC and NTP time).
void rtcp_on_sender_report(RtcpState &st, uint32_t ssrc, uint32_t ntp_sec, uint32_t ntp_frac, uint64_t now_us);
// One report block of the peer's SR or RR; blocks about other sources are ignored.
// `ntp_now` is our NTP wall clock when the report arrived.
void rtcp_on_report_block(RtcpState &st, uint32_t about_ssrc, uint8_t fraction, int32_t lost, uint32_t jitter,
                          uint32_t lsr, uint32_t dlsr, uint64_t ntp_now);

// Builds the compound report for the interval that ends now and starts the next:
// an SR when we sent RTP since the report before last, an RR otherwise; one
// report block only when the peer's source was heard during the interval; then
// SDES with our CNAME.
std::vector<uint8_t> rtcp_build_report(RtcpState &st, uint64_t now_us, uint64_t ntp_now);
// RR (or SR) as above, then BYE of our source and SDES.
std::vector<uint8_t> rtcp_build_bye(RtcpState &st, uint64_t now_us, uint64_t ntp_now);

// Loss of the peer's source since the call began, in percent; none before any packet.
std::optional<double> rtcp_total_loss_pct(const RtcpState &st);
