// rtcp_wire.h: the libre side of our RTCP: sending the packets rtcp_report
// builds through the RTCP socket (so the SRTCP helper encrypts them), reading
// the peer's SR and RR into the state, and the two clocks the reports use.
// Engine thread only.
#pragma once

#include "rtcp_report.h"

#include <cstdint>
#include <vector>

struct rtp_sock;
struct rtcp_msg;
struct sa;

int rtcp_send_bytes(struct rtp_sock *rtp, const struct sa *dst, const std::vector<uint8_t> &bytes);
// Takes the sender info and the report blocks of an SR or RR; other packets are ignored.
void rtcp_read_msg(RtcpState &st, const struct rtcp_msg *msg);

uint64_t rtcp_monotonic_us();
// The NTP wall clock: seconds since 1900 in the high 32 bits, the fraction below.
uint64_t rtcp_ntp_now();
