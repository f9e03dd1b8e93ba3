/*
 * Turns SDP text from the peer into the codec, keys, addresses and direction of a call, and writes
 * our own side of the exchange. CallSdp carries the state between steps: sdp_local_alloc must fill
 * it first, and sdp_local_free ends its use. An incoming text is cut down to one audio section,
 * decoded into the libre session, then read back by negotiate. Taking an offer also stores the
 * crypto tag and the layout of the other media lines, which the encoders use later, so an offer
 * has to be taken before its answer is encoded.
 */
#include "sdp_neg.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vorovedu {

namespace {

const char SUITE[] = "AES_CM_128_HMAC_SHA1_80";
const char TELEV[] = "telephone-event";

// Static payload types in our order of preference, then RFC 4733 events.
struct Codec {
	const char *id;
	const char *name;
};
const Codec CODECS[] = {{"9", "G722"}, {"0", "PCMU"}, {"8", "PCMA"}};
const char TELEV_PT[] = "101";

bool is_base64(char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
	       (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Crypto-suite names are compared without regard to case.
bool same_suite(std::string_view name)
{
	const std::string_view ours = SUITE;
	if (name.size() != ours.size())
		return false;
	// Only the peer's letters are raised to upper case, which works because SUITE is already
	// written that way.
	for (size_t i = 0; i < name.size(); ++i)
		if (std::toupper(static_cast<unsigned char>(name[i])) != ours[i])
			return false;
	return true;
}

// Returning true stops the walk over the crypto attributes. An unusable line resets the result to
// empty, so at the end it holds either the first usable line or nothing.
bool first_usable_crypto(const char *, const char *value, void *arg)
{
	auto *out = static_cast<std::optional<CryptoLine> *>(arg);
	*out = parse_crypto(value ? value : "");
	return out->has_value();
}

MediaDir to_media_dir(enum sdp_dir d)
{
	switch (d) {
	case SDP_INACTIVE: return MediaDir::Inactive;
	case SDP_RECVONLY: return MediaDir::RecvOnly;
	case SDP_SENDONLY: return MediaDir::SendOnly;
	case SDP_SENDRECV: return MediaDir::SendRecv;
	}
	return MediaDir::Inactive;
}

// The remote format that matches a local one (by static number, or by name
// and rate for dynamic ones); its number is what the peer expects to receive.
const struct sdp_format *remote_match(const struct sdp_media *m,
				      const struct sdp_format *local)
{
	const struct list *lst = sdp_media_format_lst(m, false);
	for (struct le *le = list_head(lst); le; le = le->next) {
		auto *rf = static_cast<const struct sdp_format *>(le->data);
		if (sdp_format_cmp(local, rf))
			return rf;
	}
	return nullptr;
}

// Reads the session after a decode, so it serves offers and answers alike. sdp.crypto_tag is
// written only once the failure returns are behind, so a refused description leaves the earlier
// tag in place.
norvo::Result<Negotiated> negotiate(CallSdp &sdp)
{
	struct sdp_media *m = sdp.audio;
	// A plain RTP/AVP line never matches our RTP/SAVP one, so it leaves no
	// key line either: that is the refusal to name.
	std::optional<CryptoLine> crypto;
	sdp_media_rattr_apply(m, "crypto", first_usable_crypto, &crypto);
	if (!crypto)
		return norvo::Failure{"Chiffrement SRTP absent"};
	if (!sdp_media_rport(m))
		return norvo::Failure{"Aucun codec commun"};

	Negotiated n;
	const struct list *lst = sdp_media_format_lst(m, true);
	for (struct le *le = list_head(lst); le; le = le->next) {
		auto *lf = static_cast<const struct sdp_format *>(le->data);
		const struct sdp_format *rf = remote_match(m, lf);
		if (!rf)
			continue;
		// Events are kept apart from the codec choice: a peer that shares only telephone-event
		// with us still ends in the failure below.
		if (std::strcmp(lf->name, TELEV) == 0) {
			n.telev_pt = rf->pt;
			continue;
		}
		// The walk follows our local list, not the peer's order. A first offer listing 8 then 0
		// gives PCMU with payload type 0, and both formats go into n.formats.
		if (n.codec.empty()) {
			n.codec = lf->name;
			n.pt = static_cast<uint8_t>(rf->pt);
		}
		for (const Codec &c : CODECS)
			if (str_casecmp(c.name, lf->name) == 0 && rf->pt >= 0 && rf->pt < 128)
				n.formats.push_back({static_cast<uint8_t>(rf->pt), c.name});
	}
	if (n.codec.empty())
		return norvo::Failure{"Aucun codec commun"};
	const char *ptime = sdp_media_rattr(m, "ptime");
	const char *maxptime = sdp_media_rattr(m, "maxptime");
	n.ptime_ms = packet_time(ptime ? ptime : "", maxptime ? maxptime : "");

	n.rtp = *sdp_media_raddr(m);
	sdp_media_raddr_rtcp(m, &n.rtcp);
	n.remote_key = crypto->key;
	// Adopts the peer's tag, which set_crypto_attr then puts into our answer.
	sdp.crypto_tag = crypto->tag;
	n.dir = to_media_dir(sdp_media_dir(m));
	// An old-style hold (c=0.0.0.0) asks us not to send.
	if (sa_is_any(&n.rtp)) {
		if (n.dir == MediaDir::SendRecv)
			n.dir = MediaDir::RecvOnly;
		else if (n.dir == MediaDir::SendOnly)
			n.dir = MediaDir::Inactive;
	}
	return n;
}

// The true argument replaces the earlier crypto attribute, so a single key line stands. It has to
// run again whenever crypto_tag changes, or the old tag would be sent.
int set_crypto_attr(CallSdp &sdp)
{
	return sdp_media_set_lattr(sdp.audio, true, "crypto", "%s %s inline:%s",
				   sdp.crypto_tag.c_str(), SUITE,
				   sdp.local_key.c_str());
}

}  // namespace

std::optional<CryptoLine> parse_crypto(std::string_view value)
{
	const size_t sp1 = value.find(' ');
	// The position of the first space is also the tag's length, so this one test refuses an empty
	// tag and one longer than nine characters.
	if (sp1 == 0 || sp1 == std::string_view::npos || sp1 > 9)
		return std::nullopt;
	CryptoLine line{std::string(value.substr(0, sp1)), {}};
	for (char c : line.tag)
		if (c < '0' || c > '9')
			return std::nullopt;

	std::string_view rest = value.substr(sp1 + 1);
	const size_t sp2 = rest.find(' ');
	if (sp2 == std::string_view::npos || !same_suite(rest.substr(0, sp2)))
		return std::nullopt;
	std::string_view params = rest.substr(sp2 + 1);
	// Trailing spaces go first, or the search for session parameters below would take them for
	// one.
	while (!params.empty() && params.back() == ' ')
		params.remove_suffix(1);
	// Session parameters (after a space) can weaken the protection (e.g.
	// UNENCRYPTED_SRTP); several keys (';') need an MKI. Neither is used.
	if (params.find(' ') != std::string_view::npos ||
	    params.find(';') != std::string_view::npos ||
	    params.substr(0, 7) != "inline:")
		return std::nullopt;
	params.remove_prefix(7);

	const size_t bar = params.find('|');
	std::string_view key = params.substr(0, bar);
	// One field after the bar is a lifetime and is dropped: "inline:KEY|2^20" leaves KEY. A colon
	// or a second bar marks an MKI.
	if (bar != std::string_view::npos) {
		std::string_view extra = params.substr(bar + 1);
		if (extra.find(':') != std::string_view::npos ||
		    extra.find('|') != std::string_view::npos)
			return std::nullopt;  // an MKI
	}
	// 40 base64 characters of 6 bits make 240 bits, exactly 30 bytes, so no padding is needed and
	// '=' is refused below.
	if (key.size() != 40)
		return std::nullopt;
	for (char c : key)
		if (!is_base64(c))
			return std::nullopt;
	line.key = std::string(key);
	return line;
}

uint32_t packet_time(std::string_view ptime, std::string_view maxptime)
{
	// A whole number of ms; a fraction after it (".5") is ignored.
	auto ms = [](std::string_view v) -> uint32_t {
		while (!v.empty() && v.front() == ' ')
			v.remove_prefix(1);
		uint32_t n = 0;
		size_t i = 0;
		// Stopping after six digits keeps n from overflowing. A seventh digit then fails the next
		// test, so the value counts as absent, while "20.5" reads as 20.
		for (; i < v.size() && i < 6 && v[i] >= '0' && v[i] <= '9'; ++i)
			n = n * 10 + uint32_t(v[i] - '0');
		if (i == 0 || (i < v.size() && v[i] != '.' && v[i] != ' '))
			return 0;
		return n;
	};
	const uint32_t want = ms(ptime), max = ms(maxptime);
	// The limit never exceeds 60. With ptime 30 and maxptime 20 the wish is over the limit and 20
	// is returned; maxptime 15 gives 10; maxptime 5 fits neither step and falls back to 20.
	const uint32_t limit = max ? std::min<uint32_t>(max, 60) : 60;
	if (want >= 10 && want <= limit && want % 10 == 0)
		return want;
	if (limit >= 20)
		return 20;
	return limit >= 10 ? 10 : 20;
}

// The address fields point into n rather than copying it, so n must outlive the returned
// parameters. An unset RTCP address becomes null.
MediaParams media_params(const Negotiated &n)
{
	MediaParams p;
	p.codec = n.codec;
	p.pt = n.pt;
	p.formats = n.formats;
	p.ptime_ms = n.ptime_ms;
	p.telev_pt = n.telev_pt;
	p.remote_rtp = &n.rtp;
	p.remote_rtcp = sa_isset(&n.rtcp, SA_ALL) ? &n.rtcp : nullptr;
	p.remote_key = n.remote_key;
	p.dir = n.dir;
	return p;
}

// On an error the session built so far stays in sdp, and sdp_local_free releases it.
int sdp_local_alloc(CallSdp &sdp, const struct sa *laddr, uint16_t rtp_port,
		    uint16_t rtcp_port, std::string_view local_key)
{
	sdp.local_key = std::string(local_key);
	int err = sdp_session_alloc(&sdp.sess, laddr);
	if (!err)
		err = sdp_media_add(&sdp.audio, sdp.sess, sdp_media_audio,
				    rtp_port, sdp_proto_rtpsavp);
	if (err)
		return err;
	sdp_media_set_lport_rtcp(sdp.audio, rtcp_port);
	for (const Codec &c : CODECS) {
		err = sdp_format_add(nullptr, sdp.audio, false, c.id, c.name,
				     8000, 1, nullptr, nullptr, nullptr, false,
				     nullptr);
		if (err)
			return err;
	}
	err = sdp_format_add(nullptr, sdp.audio, false, TELEV_PT, TELEV, 8000,
			     1, nullptr, nullptr, nullptr, false, "0-15");
	if (!err)
		err = set_crypto_attr(sdp);
	sdp_media_set_ldir(sdp.audio, SDP_SENDRECV);
	return err;
}

// The session owns the audio line, so that pointer is only cleared. A second call does nothing,
// since mem_deref accepts null.
void sdp_local_free(CallSdp &sdp)
{
	sdp.sess = static_cast<struct sdp_session *>(mem_deref(sdp.sess));
	sdp.audio = nullptr;
}

void sdp_set_hold(CallSdp &sdp, bool hold)
{
	sdp_media_set_ldir(sdp.audio, hold ? SDP_SENDONLY : SDP_SENDRECV);
}

// Puts the peer's other media lines back around ours (port 0).
static int put_layout(const CallSdp &sdp, struct mbuf **mb, int err)
{
	// With the plain layout libre's own buffer is passed on untouched.
	if (err || sdp.layout.rejected.empty())
		return err;
	const std::string text = apply_layout(
		std::string_view(reinterpret_cast<const char *>((*mb)->buf), (*mb)->end),
		sdp.layout);
	struct mbuf *out = mbuf_alloc(text.size());
	if (!out)
		return ENOMEM;
	err = mbuf_write_mem(out, reinterpret_cast<const uint8_t *>(text.data()),
			     text.size());
	// Writing left the position at the end; it goes back to 0 so that a reader starts at the first
	// byte.
	out->pos = 0;
	mem_deref(*mb);
	*mb = out;
	return err;
}

int sdp_encode_offer(CallSdp &sdp, struct mbuf **mb)
{
	return put_layout(sdp, mb, sdp_encode(mb, sdp.sess, true));
}

int sdp_encode_answer(CallSdp &sdp, struct mbuf **mb)
{
	// The key line is rewritten before encoding because the offer just taken may have changed the
	// tag: an offer using tag 3 is answered with tag 3.
	int err = set_crypto_attr(sdp);
	return put_layout(sdp, mb, err ? err : sdp_encode(mb, sdp.sess, false));
}

static bool decode(CallSdp &sdp, std::string_view text, bool offer)
{
	if (text.empty())
		return false;
	struct mbuf *mb = mbuf_alloc(text.size());
	if (!mb)
		return false;
	int err = mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(text.data()),
				 text.size());
	// Without this rewind sdp_decode would start at the end of the text and find nothing to read.
	mb->pos = 0;
	if (!err)
		err = sdp_decode(sdp.sess, mb, offer);
	mem_deref(mb);
	return err == 0;
}

norvo::Result<Negotiated> sdp_take_offer(CallSdp &sdp, std::string_view text)
{
	const std::optional<SdpText> parts = split_sdp(text);
	if (!parts)
		return norvo::Failure{"SDP illisible"};
	const norvo::Result<size_t> line = pick_audio_line(*parts);
	if (!line.ok())
		return norvo::Failure{line.error()};
	if (!decode(sdp, one_section_sdp(*parts, line.value()), true))
		return norvo::Failure{"SDP illisible"};
	auto n = negotiate(sdp);
	// The layout is replaced only on success, so a refused re-offer keeps the one already agreed.
	if (n.ok())
		sdp.layout = layout_of(*parts, line.value());
	return n;
}

norvo::Result<Negotiated> sdp_take_answer(CallSdp &sdp, std::string_view text)
{
	// An answer to an offer of several lines: ours is at the same place.
	std::string ours(text);
	if (!sdp.layout.rejected.empty()) {
		const std::optional<SdpText> parts = split_sdp(text);
		// One rejected line plus our audio makes two sections; an answer with another count cannot
		// be matched by position.
		if (!parts || parts->media.size() != sdp.layout.rejected.size() + 1)
			return norvo::Failure{"SDP illisible"};
		ours = one_section_sdp(*parts, sdp.layout.audio_index);
	}
	if (!decode(sdp, ours, false))
		return norvo::Failure{"SDP illisible"};
	// Saved beforehand because negotiate overwrites crypto_tag with the peer's. Tags are compared
	// as text, so "01" does not answer "1", and on a mismatch our own tag is put back.
	const std::string offered_tag = sdp.crypto_tag;
	auto n = negotiate(sdp);
	// The answer's key line must answer the one we offered.
	if (n.ok() && sdp.crypto_tag != offered_tag) {
		sdp.crypto_tag = offered_tag;
		return norvo::Failure{"Chiffrement SRTP absent"};
	}
	return n;
}

}  // namespace vorovedu
