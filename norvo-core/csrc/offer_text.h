// A peer's session description as text, before libre reads it: the SDP part
// of a multipart body, the one audio m-line a call uses among the offer's
// media lines, and the rejected lines (port 0) that keep the answer's lines
// in the offer's count and order. Pure text functions, engine thread or tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vorovedu {

// What an INVITE, re-INVITE or ACK body holds for the offer/answer: nothing,
// an SDP (the body itself, or the application/sdp part of a multipart body,
// RFC 5621, nested parts included), or something we cannot read.
enum class BodyKind { None, Sdp, Unreadable };
struct OfferBody {
	BodyKind kind = BodyKind::None;
	std::string sdp;
};
// `content_type` is the Content-Type header's value ("" when absent).
OfferBody read_offer_body(std::string_view content_type, std::string_view body);

// One m= section: the m= line's fields and every line of the section.
struct MediaSection {
	std::string media, port, proto, formats;
	std::vector<std::string> lines;  // "m=..." first, without line ends
};

struct SdpText {
	std::vector<std::string> session;  // lines before the first m=
	std::vector<MediaSection> media;
};

// Splits an SDP into its session part and media sections; nullopt when a
// line has no "x=" form or an m= line lacks a field.
std::optional<SdpText> split_sdp(std::string_view text);

// The index of the first audio line we can use: RTP/SAVP, a port, one of our
// codecs and a usable key line. An audio line whose crypto tags are not
// numbers of 1 to 9 digits, or repeat a tag, makes the whole offer refused.
norvo::Result<size_t> pick_audio_line(const SdpText &sdp);

// The session part and the one section, with the rtpmap lines that cannot
// be read left out (their formats then stay unnamed).
std::string one_section_sdp(const SdpText &sdp, size_t index);

// Where our audio line stands in the peer's layout, and the lines answered
// with port 0 around it. Empty `rejected` is the plain one-line layout.
struct MediaLayout {
	size_t audio_index = 0;
	std::vector<std::string> rejected;  // "m=video 0 RTP/AVP 31", in order
};
MediaLayout layout_of(const SdpText &sdp, size_t audio_index);

// Our description (session + one audio section, as libre writes it) with the
// rejected lines put back in place; unchanged for the plain layout.
std::string apply_layout(std::string_view ours, const MediaLayout &layout);

}  // namespace vorovedu
