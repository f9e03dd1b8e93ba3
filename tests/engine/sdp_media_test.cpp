// What the offer/answer hands to the media: every codec both sides listed
// (with the peer's numbers) and the packet time to send.
#include <gtest/gtest.h>

#include <string>

#include "sdp_neg.h"

using namespace vorovedu;

TEST(SdpMedia, PacketTimeFollowsThePeersPtimeAndMaxptime)
{
	// An absent, malformed or unlisted ptime such as 25 or 80 gives 20 ms. A maxptime lowers the
	// result to a size that fits: 15 alone gives 10, while 5 is below every accepted size and
	// leaves 20.
	const struct { const char *ptime, *maxptime; uint32_t want; } cases[] = {
		{"", "", 20},      {"20", "", 20},    {"30", "", 30},
		{"10", "", 10},    {"60", "", 60},    {"40", "", 40},
		{"25", "", 20},    {"5", "", 20},     {"80", "", 20},
		{"30", "20", 20},  {"", "10", 10},    {"", "15", 10},
		{"30", "40", 30},  {"", "5", 20},     {"x", "", 20},
		{"30.0", "", 30},  {"30ms", "", 20},  {"60", "60", 60},
	};
	for (const auto &c : cases)
		EXPECT_EQ(packet_time(c.ptime, c.maxptime), c.want)
			<< "ptime '" << c.ptime << "' maxptime '" << c.maxptime << "'";
}

namespace {

// 40 base64 characters carry the 30 bytes this crypto suite needs: a 16-byte master key and a
// 14-byte salt.
const char KEY[] = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

std::string offer(const std::string &formats, const std::string &extra)
{
	// Each line in extra must end with CRLF, because a=sendrecv follows it directly.
	return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
	       "m=audio 4000 RTP/SAVP " + formats + "\r\n" +
	       "a=rtpmap:101 telephone-event/8000\r\n"
	       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(KEY) + "\r\n" +
	       extra + "a=sendrecv\r\n";
}

}  // namespace

TEST(SdpMedia, EveryCommonCodecAndThePacketTimeReachTheMedia)
{
	const struct {
		std::string formats, extra;
		const char *codec;
		// Payload number and codec in the offer's order; 101 is left out because telephone-event
		// is checked through telev_pt. In the last case G729 is offered first but not expected, so
		// PCMA becomes the codec.
		std::vector<std::pair<int, std::string>> decoded;
		uint32_t ptime;
	} cases[] = {
		// The answer follows the offer's order of preference.
		{"0 8 9 101", "a=ptime:30\r\n", "PCMU", {{0, "PCMU"}, {8, "PCMA"}, {9, "G722"}}, 30},
		{"8 0 101", "a=maxptime:10\r\n", "PCMA", {{8, "PCMA"}, {0, "PCMU"}}, 10},
		{"18 8 101", "a=rtpmap:18 G729/8000\r\na=ptime:20\r\n", "PCMA", {{8, "PCMA"}}, 20},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.formats);
		struct sa laddr;
		sa_set_str(&laddr, "127.0.0.1", 5062);
		CallSdp sdp;
		ASSERT_EQ(sdp_local_alloc(sdp, &laddr, 30000, 30001,
					  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), 0);
		const std::string text = offer(c.formats, c.extra);
		auto n = sdp_take_offer(sdp, text);
		ASSERT_TRUE(n.ok()) << n.error();
		EXPECT_EQ(n.value().codec, c.codec);
		// Flattened to pairs so that one comparison covers numbers, names and order.
		std::vector<std::pair<int, std::string>> decoded;
		for (const MediaFormat &f : n.value().formats)
			decoded.emplace_back(f.pt, std::string(f.codec));
		EXPECT_EQ(decoded, c.decoded);
		EXPECT_EQ(n.value().ptime_ms, c.ptime);
		EXPECT_EQ(n.value().telev_pt, 101);
		// The conversion for the media must keep every format and the packet time, not just the
		// chosen codec.
		const MediaParams p = media_params(n.value());
		EXPECT_EQ(p.formats.size(), c.decoded.size());
		EXPECT_EQ(p.ptime_ms, c.ptime);
		sdp_local_free(sdp);
	}
}
