// SDP offer/answer for one call: RTP/SAVP audio with SDES keys
// (a=crypto AES_CM_128_HMAC_SHA1_80, mandatory), codecs G722 > PCMU > PCMA,
// RFC 4733 events, and the hold direction. Engine thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "media.h"
#include "offer_text.h"
#include "re_include.h"

namespace vorovedu {

// One usable a=crypto line of the peer.
struct CryptoLine {
	std::string tag;
	std::string key;  // base64 key and salt (30 bytes once decoded)
};

// Reads "TAG AES_CM_128_HMAC_SHA1_80 inline:KEY[|lifetime]" (the suite in any
// case); refuses tags that are not 1 to 9 digits, other suites, keys of the wrong size, MKIs, several keys and session parameters.
std::optional<CryptoLine> parse_crypto(std::string_view value);

// The result of a completed offer/answer, ready for media_update().
struct Negotiated {
	std::string codec;  // "G722", "PCMU" or "PCMA"
	uint8_t pt = 0;
	int telev_pt = -1;
	// Every audio format both sides listed, with the peer's payload type
	// numbers (the peer may send any of them); codec names are static texts.
	std::vector<MediaFormat> formats;
	uint32_t ptime_ms = 20;  // packet time we send (see packet_time)
	struct sa rtp {};
	struct sa rtcp {};
	std::string remote_key;
	MediaDir dir = MediaDir::SendRecv;
};
MediaParams media_params(const Negotiated &n);

// The packet time to send from the peer's a=ptime and a=maxptime values
// (empty when absent): its ptime when that is 10 to 60 ms in steps of 10 and
// within its maxptime; else the longest of 20 ms and below that fits its
// maxptime; else 20 ms.
uint32_t packet_time(std::string_view ptime, std::string_view maxptime);

struct CallSdp {
	struct sdp_session *sess = nullptr;
	struct sdp_media *audio = nullptr;
	std::string crypto_tag = "1";
	std::string local_key;
	// The peer's media lines around our audio line, kept in every answer
	// and re-offer of the call (port 0).
	MediaLayout layout;
};

int sdp_local_alloc(CallSdp &sdp, const struct sa *laddr, uint16_t rtp_port,
		    uint16_t rtcp_port, std::string_view local_key);
void sdp_local_free(CallSdp &sdp);

// Our direction: sendonly while we hold the call, sendrecv otherwise.
void sdp_set_hold(CallSdp &sdp, bool hold);

int sdp_encode_offer(CallSdp &sdp, struct mbuf **mb);
int sdp_encode_answer(CallSdp &sdp, struct mbuf **mb);

// The peer's offer (incoming INVITE or re-INVITE) or answer, as SDP text;
// the failure text says why the call cannot go on with it. An offer's first
// usable audio line is taken, its other lines are answered with port 0.
norvo::Result<Negotiated> sdp_take_offer(CallSdp &sdp, std::string_view text);
norvo::Result<Negotiated> sdp_take_answer(CallSdp &sdp, std::string_view text);

}  // namespace vorovedu
