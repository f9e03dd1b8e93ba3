/*
 * Finds the SDP text in a message body, directly or inside nested multipart bodies, and works on
 * it as lines. read_offer_body yields the text, split_sdp cuts it into session lines and media
 * sections, and pick_audio_line returns the index of a section or a failure. That index only has
 * meaning for the same SdpText: one_section_sdp uses it to rebuild an SDP with that one section,
 * and layout_of to record the others as refused. apply_layout later sets those refused lines
 * around our own section, in the order of the offer. No state is kept between calls.
 */
#include "offer_text.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "sdp_neg.h"

namespace vorovedu {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
	return a.size() == b.size() &&
	       std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
		       // tolower() is undefined for negative values, which a plain char above 127 can be,
		       // hence the casts.
		       return std::tolower(static_cast<unsigned char>(x)) ==
			      std::tolower(static_cast<unsigned char>(y));
	       });
}

std::string_view trim(std::string_view s)
{
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
		s.remove_prefix(1);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
			      s.back() == '\r' || s.back() == '\n'))
		s.remove_suffix(1);
	return s;
}

bool all_digits(std::string_view s)
{
	// Empty text is refused here, so a missing tag, payload type, rate or port counts as not
	// numeric.
	return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
		return c >= '0' && c <= '9';
	});
}

// The text lines of a body, without their CRLF or LF ends.
std::vector<std::string_view> split_lines(std::string_view text)
{
	// The views point into `text`, which must outlive them. A final line end adds no empty last
	// line.
	std::vector<std::string_view> lines;
	while (!text.empty()) {
		const size_t nl = text.find('\n');
		std::string_view line = text.substr(0, nl);
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		lines.push_back(line);
		if (nl == std::string_view::npos)
			break;
		text.remove_prefix(nl + 1);
	}
	return lines;
}

// "type/subtype" of a Content-Type value, and its boundary parameter.
struct ContentType {
	// Points into the parsed value and must not outlive it, while the boundary is a copy.
	std::string_view type;
	std::string boundary;
};

ContentType parse_content_type(std::string_view value)
{
	ContentType ct;
	size_t semi = value.find(';');
	ct.type = trim(value.substr(0, semi));
	while (semi != std::string_view::npos) {
		value.remove_prefix(semi + 1);
		// Moves on to the next parameter before any `continue`, so the loop ends at the last one.
		// If boundary appears twice, the later one wins.
		semi = value.find(';');
		const std::string_view param = trim(value.substr(0, semi));
		const size_t eq = param.find('=');
		if (eq == std::string_view::npos ||
		    !iequals(trim(param.substr(0, eq)), "boundary"))
			continue;
		std::string_view b = trim(param.substr(eq + 1));
		if (b.size() >= 2 && b.front() == '"' && b.back() == '"')
			b = b.substr(1, b.size() - 2);
		ct.boundary = std::string(b);
	}
	return ct;
}

bool is_multipart(std::string_view type)
{
	return type.size() > 10 && iequals(type.substr(0, 10), "multipart/");
}

// The bodies of the parts of a multipart body, headers included.
std::vector<std::string_view> split_parts(std::string_view body,
					  std::string_view boundary)
{
	std::vector<std::string_view> parts;
	if (boundary.empty())
		return parts;
	const std::string delim = "--" + std::string(boundary);
	// delimiter lines: at the start or right after a line end
	auto next_delim = [&](size_t from) {
		// A match in the middle of a line is content, not a delimiter, so the search goes on one
		// character further.
		for (size_t at = body.find(delim, from); at != std::string_view::npos;
		     at = body.find(delim, at + 1))
			if (at == 0 || body[at - 1] == '\n')
				return at;
		return std::string_view::npos;
	};
	size_t at = next_delim(0);
	while (at != std::string_view::npos) {
		const size_t after = at + delim.size();
		if (body.substr(after, 2) == "--")
			break;  // the close delimiter
		const size_t nl = body.find('\n', after);
		if (nl == std::string_view::npos)
			break;
		const size_t next = next_delim(nl + 1);
		if (next == std::string_view::npos)
			break;  // a part without its closing delimiter is cut short
		// The line end before a delimiter belongs to the delimiter. In "--b\r\nX\r\n--b--" the
		// part starts at 5 and the next delimiter at 8; end drops to 6, leaving "X". The
		// comparison with nl + 1 keeps an empty part from reaching back into its delimiter line.
		size_t end = next;
		if (end > nl + 1 && body[end - 1] == '\n')
			--end;
		if (end > nl + 1 && body[end - 1] == '\r')
			--end;
		parts.push_back(body.substr(nl + 1, end - (nl + 1)));
		at = next;
	}
	return parts;
}

std::optional<std::string> sdp_of_part(std::string_view part, int depth);

std::optional<std::string> sdp_of_multipart(std::string_view body,
					    std::string_view boundary, int depth)
{
	// Bounds the recursion through sdp_of_part: the outermost body has depth 0, so five nested
	// levels are searched. Parts are tried in order, depth first, and the first SDP wins.
	if (depth > 4)
		return std::nullopt;
	for (std::string_view part : split_parts(body, boundary))
		if (auto sdp = sdp_of_part(part, depth + 1))
			return sdp;
	return std::nullopt;
}

// A part: header lines, an empty line, its content. Without a Content-Type
// a part is text/plain (RFC 2046).
std::optional<std::string> sdp_of_part(std::string_view part, int depth)
{
	std::string_view ctype = "text/plain";
	size_t pos = 0;
	while (pos < part.size()) {
		size_t nl = part.find('\n', pos);
		if (nl == std::string_view::npos)
			return std::nullopt;  // no empty line: no content
		std::string_view line = part.substr(pos, nl - pos);
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		pos = nl + 1;
		if (line.empty())
			break;
		const size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			continue;
		const std::string_view name = trim(line.substr(0, colon));
		// "c" is the compact SIP form of Content-Type.
		if (iequals(name, "Content-Type") || iequals(name, "c"))
			ctype = trim(line.substr(colon + 1));
	}
	const std::string_view content = part.substr(std::min(pos, part.size()));
	const ContentType ct = parse_content_type(ctype);
	if (iequals(ct.type, "application/sdp"))
		return std::string(content);
	if (is_multipart(ct.type))
		return sdp_of_multipart(content, ct.boundary, depth);
	return std::nullopt;
}

// The value of every "a=NAME:" line of a section.
std::vector<std::string_view> attributes(const MediaSection &m, std::string_view name)
{
	// The views point into the strings of m.lines, so the section must stay alive and unchanged
	// while they are used.
	std::vector<std::string_view> out;
	const std::string prefix = "a=" + std::string(name) + ":";
	for (const std::string &line : m.lines)
		if (line.size() >= prefix.size() &&
		    iequals(std::string_view(line).substr(0, prefix.size()), prefix))
			out.push_back(std::string_view(line).substr(prefix.size()));
	return out;
}

// Crypto tags must be 1 to 9 digits and differ within the line (RFC 4568).
bool crypto_tags_valid(const MediaSection &m)
{
	std::set<unsigned long> seen;
	for (std::string_view value : attributes(m, "crypto")) {
		const std::string_view tag = value.substr(0, value.find(' '));
		// Checked before std::stoul, which would throw on non-digits; nine digits also fit a
		// 32-bit unsigned long.
		if (tag.size() > 9 || !all_digits(tag))
			return false;
		// Tags are compared as numbers, so "1" and "01" count as duplicates.
		if (!seen.insert(std::stoul(std::string(tag))).second)
			return false;
	}
	return true;
}

bool has_usable_key(const MediaSection &m)
{
	for (std::string_view value : attributes(m, "crypto"))
		if (parse_crypto(value))
			return true;
	return false;
}

// "PT NAME/RATE[/...]" as libre reads an rtpmap value.
bool rtpmap_readable(std::string_view value)
{
	// "96 opus/48000/2" passes with rate "48000"; "9 G722" fails for want of a slash, and "9
	// /8000" for want of a name.
	const size_t sp = value.find(' ');
	if (sp == std::string_view::npos || !all_digits(value.substr(0, sp)))
		return false;
	std::string_view rest = value.substr(sp + 1);
	const size_t slash = rest.find('/');
	if (slash == 0 || slash == std::string_view::npos)
		return false;
	std::string_view rate = rest.substr(slash + 1);
	return all_digits(rate.substr(0, rate.find('/')));
}

bool has_our_codec(const MediaSection &m)
{
	const std::vector<std::string_view> maps = attributes(m, "rtpmap");
	std::string_view fmts = m.formats;
	while (!fmts.empty()) {
		const size_t sp = fmts.find(' ');
		const std::string_view pt = fmts.substr(0, sp);
		fmts = sp == std::string_view::npos ? std::string_view{}
						    : fmts.substr(sp + 1);
		// Static RTP payload types for PCMU, PCMA and G722, which need no rtpmap line.
		if (pt == "0" || pt == "8" || pt == "9")
			return true;
		for (std::string_view map : maps) {
			// rtpmap_readable() guarantees the space and the slash that the searches below rely
			// on. "96 PCMA/8000/1" gives name "PCMA" and rate "8000".
			if (!rtpmap_readable(map) || map.substr(0, map.find(' ')) != pt)
				continue;
			std::string_view enc = map.substr(map.find(' ') + 1);
			const std::string_view name = enc.substr(0, enc.find('/'));
			std::string_view rate = enc.substr(enc.find('/') + 1);
			rate = rate.substr(0, rate.find('/'));
			if ((iequals(name, "G722") || iequals(name, "PCMU") ||
			     iequals(name, "PCMA")) && rate == "8000")
				return true;
		}
	}
	return false;
}

}  // namespace

OfferBody read_offer_body(std::string_view content_type, std::string_view body)
{
	// An empty body is None whatever its Content-Type; a multipart body without SDP ends as
	// Unreadable.
	if (body.empty())
		return {BodyKind::None, {}};
	const ContentType ct = parse_content_type(content_type);
	if (iequals(ct.type, "application/sdp"))
		return {BodyKind::Sdp, std::string(body)};
	if (is_multipart(ct.type))
		if (auto sdp = sdp_of_multipart(body, ct.boundary, 0))
			return {BodyKind::Sdp, std::move(*sdp)};
	return {BodyKind::Unreadable, {}};
}

std::optional<SdpText> split_sdp(std::string_view text)
{
	SdpText sdp;
	for (std::string_view line : split_lines(text)) {
		if (line.empty())
			continue;
		// One malformed line refuses the whole text, while empty lines are skipped.
		if (line.size() < 2 || line[1] != '=')
			return std::nullopt;
		if (line[0] != 'm') {
			(sdp.media.empty() ? sdp.session : sdp.media.back().lines)
				.emplace_back(line);
			continue;
		}
		MediaSection m;
		std::string_view f = line.substr(2);
		// Takes one field up to a single space and fails on an empty one. "m=audio 49170 RTP/SAVP
		// 9 0" gives "audio", "49170" and "RTP/SAVP", leaving "9 0" as the formats.
		auto take_field = [&f](std::string &out) {
			const size_t sp = f.find(' ');
			if (sp == 0 || sp == std::string_view::npos)
				return false;
			out = std::string(f.substr(0, sp));
			f.remove_prefix(sp + 1);
			return true;
		};
		if (!take_field(m.media) || !take_field(m.port) || !take_field(m.proto))
			return std::nullopt;
		f = trim(f);
		if (f.empty())
			return std::nullopt;
		m.formats = std::string(f);
		// The m= line is stored as the first of its section's lines, so one_section_sdp writes it
		// out unchanged.
		m.lines.emplace_back(line);
		sdp.media.push_back(std::move(m));
	}
	if (sdp.session.empty() || sdp.media.empty())
		return std::nullopt;
	return sdp;
}

norvo::Result<size_t> pick_audio_line(const SdpText &sdp)
{
	std::optional<size_t> chosen;
	bool saw_key = false;
	for (size_t i = 0; i < sdp.media.size(); ++i) {
		const MediaSection &m = sdp.media[i];
		// Drops a port count, as in "5000/2". A port made only of zeros marks a disabled line.
		const std::string_view port = std::string_view(m.port).substr(0, m.port.find('/'));
		if (!iequals(m.media, "audio") || !all_digits(port) ||
		    port.find_first_not_of('0') == std::string_view::npos)
			continue;  // another medium, or a line the peer disabled
		// Bad tags on any enabled audio line fail the whole offer, even after a line was chosen;
		// that is why the loop runs to the end.
		if (!crypto_tags_valid(m))
			return norvo::Failure{"Chiffrement SRTP invalide"};
		if (m.proto != "RTP/SAVP" || !has_usable_key(m))
			continue;
		saw_key = true;
		if (!chosen && has_our_codec(m))
			chosen = i;
	}
	if (chosen)
		return *chosen;
	// saw_key separates a keyed line without a shared codec from an offer with no usable keyed
	// line.
	return norvo::Failure{saw_key ? "Aucun codec commun" : "Chiffrement SRTP absent"};
}

std::string one_section_sdp(const SdpText &sdp, size_t index)
{
	std::string out;
	for (const std::string &line : sdp.session)
		out += line + "\r\n";
	// at() throws std::out_of_range for an index outside the media list.
	for (const std::string &line : sdp.media.at(index).lines) {
		if (line.size() > 9 && iequals(std::string_view(line).substr(0, 9), "a=rtpmap:") &&
		    !rtpmap_readable(std::string_view(line).substr(9)))
			continue;
		out += line + "\r\n";
	}
	return out;
}

MediaLayout layout_of(const SdpText &sdp, size_t audio_index)
{
	MediaLayout layout;
	layout.audio_index = audio_index;
	for (size_t i = 0; i < sdp.media.size(); ++i) {
		if (i == audio_index)
			continue;
		const MediaSection &m = sdp.media[i];
		// Port 0 refuses a medium in SDP: "m=video 5002 RTP/SAVP 96" becomes "m=video 0 RTP/SAVP
		// 96".
		layout.rejected.push_back("m=" + m.media + " 0 " + m.proto + " " + m.formats);
	}
	return layout;
}

std::string apply_layout(std::string_view ours, const MediaLayout &layout)
{
	if (layout.rejected.empty())
		return std::string(ours);
	// Everything from the last m= line on is taken as our section, and what precedes it as the
	// session part. Text without an m= line is returned as it came.
	size_t at = ours.rfind("\nm=");
	if (ours.substr(0, 2) == "m=")
		at = 0;
	else if (at == std::string_view::npos)
		return std::string(ours);
	else
		++at;
	std::string section(ours.substr(at));
	if (section.empty() || section.back() != '\n')
		section += "\r\n";
	std::string out(ours.substr(0, at));
	size_t next_rejected = 0;
	// With audio_index 1 and two refused lines, the order is refused, ours, refused. The index
	// must not exceed rejected.size(), or our section would be left out; layout_of ensures this
	// for a valid index.
	for (size_t i = 0; i <= layout.rejected.size(); ++i) {
		if (i == layout.audio_index)
			out += section;
		else if (next_rejected < layout.rejected.size())
			out += layout.rejected[next_rejected++] + "\r\n";
	}
	return out;
}

}  // namespace vorovedu
