// Engine parts that need no network: text checks for SIP headers, SDES key
// lines, the HA1 digest hook, HMAC, and the C interface while stopped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_harness.h"
#include "account.h"
#include "ha1_hook.h"
#include "media_self_check.h"
#include "offer_text.h"
#include "request_guard.h"
#include "sdp_neg.h"
#include "sip_util.h"
#include "vorovedu.h"

using namespace vorovedu;
using namespace engine_test;

// Any change to the record's fields or padding that alters its size stops this program at build
// time instead of shifting bytes at run time.
static_assert(sizeof(sip_cmd) == 1804, "the command record is 1804 bytes");

TEST(SipText, ProvisionedValuesThatCouldChangeAMessageAreRefused)
{
	// Each quote and each backslash gains a backslash, so the name can stand inside a quoted
	// string without ending it early. The UTF-8 name below passes unchanged, while control
	// characters such as CR, LF and NUL refuse the whole name instead of being removed.
	EXPECT_EQ(escape_display_name("Jean \"JJ\" \\ Dupont"),
		  "Jean \\\"JJ\\\" \\\\ Dupont");
	EXPECT_EQ(escape_display_name("Émilie Côté"), "Émilie Côté");
	EXPECT_FALSE(escape_display_name("Eve\r\nContact: <sip:evil@x>"));
	// The explicit length of 3 keeps the NUL inside the string. Built from the bare literal, the
	// string would stop at "a" and the case would test nothing.
	EXPECT_FALSE(escape_display_name(std::string("a\0b", 3)));

	// A percent sign is accepted as part of a full escape: "a%40b" passes, "a%4" lacks its second
	// hex digit and fails. A raw "@" is refused because it would end the user part of the URI, and
	// ">" because it would close the angle brackets around it.
	const struct { const char *user; bool ok; } users[] = {
		{"100", true}, {"alice.b-c_d", true}, {"a%40b", true},
		{"", false}, {"a b", false}, {"a@b", false}, {"a>b", false},
		{"a\r\nb", false}, {"a%4", false},
	};
	for (const auto &u : users)
		EXPECT_EQ(is_sip_user(u.user), u.ok) << "user: " << u.user;

	// An IPv6 address needs brackets so that its colons are not taken for the port separator, and
	// a trailing dot on a name is allowed. A port must fit 1 to 65535, so both 0 and 99999 are
	// refused. Anything after the port or host, such as a URI parameter, refuses the value.
	const struct { const char *host; bool ok; } hosts[] = {
		{"pbx.example.com", true}, {"127.0.0.1", true}, {"127.0.0.1:5061", true},
		{"[::1]:5061", true}, {"pbx.example.com.", true}, {"", false},
		{"pbx example", false}, {"pbx.example.com;transport=udp", false},
		{"pbx.example.com:0", false}, {"pbx.example.com:99999", false},
		{"-pbx.example", false}, {"a\nb", false},
	};
	for (const auto &h : hosts)
		EXPECT_EQ(is_host_port(h.host), h.ok) << "host: " << h.host;

	// An HA1 is an MD5 digest written as exactly 32 hex digits, in either case. The two refused
	// values have 31 digits, and 32 characters ending in a "g".
	EXPECT_TRUE(is_ha1_hex("393eade418ceed77b55c37add8ffca99"));
	EXPECT_TRUE(is_ha1_hex("39717CB367D92BC4D5A62ECE1EA9D923"));
	EXPECT_FALSE(is_ha1_hex("39717cb367d92bc4d5a62ece1ea9d92"));
	EXPECT_FALSE(is_ha1_hex("39717cb367d92bc4d5a62ece1ea9d92g"));
}

TEST(SipText, OutboundProxyBecomesABareTlsRoute)
{
	// The URI is rebuilt from host and port, not copied: "sips:" turns into "sip:", other
	// parameters such as "lr" are dropped, and ";transport=tls" is added. The host field loses the
	// IPv6 brackets, so "sip:[::1]:5061" gives the host "::1" with the IP flag set. Port 0 means
	// that none was given, and the URI then shows none either.
	const struct { const char *proxy; const char *uri; const char *host; bool ip; int port; } ok[] = {
		{"sip:pbx.example.com:5061;transport=tls", "sip:pbx.example.com:5061;transport=tls", "pbx.example.com", false, 5061},
		{"sip:pbx.example.com;lr", "sip:pbx.example.com;transport=tls", "pbx.example.com", false, 0},
		{"pbx.example.com:5061", "sip:pbx.example.com:5061;transport=tls", "pbx.example.com", false, 5061},
		{"sips:127.0.0.1:5061", "sip:127.0.0.1:5061;transport=tls", "127.0.0.1", true, 5061},
		{"sip:[::1]:5061;transport=TLS", "sip:[::1]:5061;transport=tls", "::1", true, 5061},
		{"sips:edge.example.com:443", "sip:edge.example.com:443;transport=tls", "edge.example.com", false, 443},
		{"sip:[::1]", "sip:[::1];transport=tls", "::1", true, 0},
	};
	for (const auto &c : ok) {
		auto r = parse_proxy(c.proxy);
		// The checks below read through the result, so a refusal has to end the test here.
		ASSERT_TRUE(r) << c.proxy;
		EXPECT_EQ(r->uri, c.uri) << c.proxy;
		EXPECT_EQ(r->host, c.host) << c.proxy;
		EXPECT_EQ(r->host_is_ip, c.ip) << c.proxy;
		EXPECT_EQ(r->port, c.port) << c.proxy;
	}
	// A transport other than TLS is refused, not replaced by TLS. A header part after "?", angle
	// brackets, spaces and line breaks also refuse the whole value.
	for (const char *bad : {"", "sip:pbx.example.com;transport=udp",
				"sip:pbx.example.com;transport=tcp", "<sip:pbx>",
				"sip:pbx.example.com>\r\nX: y", "sip:pbx .com",
				"sip:pbx.example.com?Subject=x"})
		EXPECT_FALSE(parse_proxy(bad)) << bad;
}

TEST(SipText, DialledTargetsBecomeSipUris)
{
	// A bare number or name gets the scheme and the line's domain, with characters that a user
	// part can't hold escaped: "204#" becomes "204%23" and a space "%20". A target that already
	// has a domain gets just the scheme, and a full SIP URI stays as it is.
	const struct { const char *target; const char *uri; } ok[] = {
		{"102", "sip:102@pbx.example"},
		{"+15145550199", "sip:+15145550199@pbx.example"},
		{"*97", "sip:*97@pbx.example"},
		{"204#", "sip:204%23@pbx.example"},
		{"alice@other.example", "sip:alice@other.example"},
		{"sip:bob@127.0.0.1:5060", "sip:bob@127.0.0.1:5060"},
		{"jean dupont", "sip:jean%20dupont@pbx.example"},
	};
	// A refused target turns into the text "(refused)", so a failure prints a readable difference
	// instead of reading an empty optional.
	for (const auto &c : ok)
		EXPECT_EQ(complete_target(c.target, "pbx.example").value_or("(refused)"),
			  c.uri) << c.target;
	// Escaping applies to bare targets: "jean dupont" above is accepted, but the space in "sip:a
	// b@c" refuses the URI. A scheme with nothing after it is refused too.
	for (const char *bad : {"", "sip:bob@x>\r\nVia: evil", "102\r\nX: y",
				"alice@bad host", "sip:", "sip:a b@c"})
		EXPECT_FALSE(complete_target(bad, "pbx.example")) << bad;
	// A value carried in the header part of a URI must have its own "@", ";" and "=" escaped, or
	// they would be read as part of the surrounding URI. Letters, digits, dots and hyphens stay as
	// they are.
	EXPECT_EQ(escape_uri_header("abc@x.y;to-tag=1;from-tag=2"),
		  "abc%40x.y%3Bto-tag%3D1%3Bfrom-tag%3D2");
}

TEST(Sdes, OnlyPlainAesCm80KeyLinesAreUsable)
{
	// The 40 base64 characters stand for 30 bytes, which is what this suite needs: a 16-byte
	// master key and a 14-byte salt.
	const std::string key = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw";
	auto line = parse_crypto("1 AES_CM_128_HMAC_SHA1_80 inline:" + key);
	ASSERT_TRUE(line);
	EXPECT_EQ(line->tag, "1");
	EXPECT_EQ(line->key, key);
	// A lifetime after the key is accepted, and the suite name is compared without regard to case.
	// A tag may have up to nine digits: 123456789 passes here, and the ten digits of 1234567890
	// are refused below.
	EXPECT_TRUE(parse_crypto("12 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20"));
	EXPECT_TRUE(parse_crypto("3 aes_cm_128_hmac_sha1_80 inline:" + key));
	EXPECT_TRUE(parse_crypto("123456789 Aes_Cm_128_Hmac_Sha1_80 inline:" + key));

	// Each entry departs from a usable line in one respect. Cutting four characters leaves a key
	// of 36, while the entry ending in "!" keeps the length of 40, so it is the character check
	// that must refuse it. A second key, a session parameter or a missing "inline:" also refuses
	// the line.
	const std::string refused[] = {
		"1 AES_CM_128_HMAC_SHA1_32 inline:" + key,
		"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:4",  // MKI
		"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNENCRYPTED_SRTP",
		"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + ";inline:" + key,
		"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(4),
		"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 39) + "!",
		"x AES_CM_128_HMAC_SHA1_80 inline:" + key,
		"1234567890 AES_CM_128_HMAC_SHA1_80 inline:" + key,
		"1 AES_CM_128_HMAC_SHA1_80 " + key,
		"",
	};
	for (const std::string &r : refused)
		EXPECT_FALSE(parse_crypto(r)) << r;
}

// md5_printf("%s:%s:%s") is the call libre's digest code makes for HA1; the
// test program is linked with the same --wrap as the engine.
extern "C" int md5_printf(uint8_t *md, const char *fmt, ...);

TEST(DigestHook, MarkedPasswordIsTakenAsHa1OtherTextIsHashed)
{
	const char ha1_hex[] = "393eade418ceed77b55c37add8ffca99";  // 100:bench.test:pw100secret
	uint8_t md[16] = {};
	const std::string marked = std::string(HA1_MARKER) + ha1_hex;
	// The marked text goes in as the password argument. The wrapped function must recognise it and
	// put the decoded 16 bytes in md instead of hashing the three strings.
	ASSERT_EQ(md5_printf(md, "%s:%s:%s", "100", "bench.test", marked.c_str()), 0);
	uint8_t expected[16];
	ASSERT_EQ(ha1_decode(marked.c_str(), expected), 0);
	EXPECT_EQ(std::memcmp(md, expected, 16), 0);
	// Comparing md with ha1_decode alone would miss an error shared by both. The first and last
	// hex pairs, 39 and 23, therefore pin the byte order and the digit order.
	EXPECT_EQ(expected[0], 0x39);
	EXPECT_EQ(expected[15], 0x23);

	// The clear password gives the same HA1 through the ordinary path.
	uint8_t clear[16] = {};
	ASSERT_EQ(md5_printf(clear, "%s:%s:%s", "100", "bench.test", "pw100secret"), 0);
	EXPECT_EQ(std::memcmp(clear, expected, 16), 0);

	// Without the marker, or with a malformed HA1, nothing is taken as HA1.
	for (std::string bad : {std::string("ha1:") + ha1_hex,
				std::string(HA1_MARKER) + "39717cb367d92bc4d5a62ece1ea9d92",
				std::string(HA1_MARKER) + "39717cb367d92bc4d5a62ece1ea9d92z"})
		EXPECT_NE(ha1_decode(bad.c_str(), md), 0) << bad;
}

TEST(Hmac, MatchesTheStandardVectors)
{
	// The result is 64 lower-case hex digits, and the 65th byte holds the terminating NUL.
	char out[65];
	ASSERT_EQ(norvo_hmac_sha256_hex("key", "The quick brown fox jumps over the lazy dog", out), 0);
	EXPECT_STREQ(out, "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
	ASSERT_EQ(norvo_hmac_sha256_hex("", "", out), 0);
	EXPECT_STREQ(out, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
	EXPECT_EQ(std::strlen(out), 64u);
}

// The start-up log names a media piece that does not work; a piece is
// claimed to work only once it was tried.
TEST(MediaSelfCheck, EachPieceIsTriedAndUnknownOnesAreNotClaimed)
{
	// The rows expected to be false are names the check has no trial for, so an unknown name must
	// give false and not pass by default.
	const struct { const char *name; bool works; } pieces[] = {
		{"g711", true}, {"g722", true}, {"auresamp", true}, {"srtp", true},
		{"mixminus", true}, {"opus", false}, {"", false},
	};
	for (const auto &p : pieces)
		EXPECT_EQ(media_self_check(p.name), p.works) << p.name;
}

TEST(Stopped, CommandsAreRefusedAndSettingsKeptForTheNextStart)
{
	// No EngineRun exists in this test, so no loop is there to carry out a command. Each one has
	// to report -1 at once, whatever its arguments.
	EXPECT_EQ(norvo_sip_stop(), -1);
	EXPECT_EQ(norvo_sip_register(), -1);
	EXPECT_EQ(norvo_sip_add_line(1, "101", "127.0.0.1", "x", "", ""), -1);
	EXPECT_EQ(norvo_sip_select_line(1), -1);
	EXPECT_EQ(norvo_sip_dial("102"), -1);
	EXPECT_EQ(norvo_sip_answer("c"), -1);
	EXPECT_EQ(norvo_sip_hangup("c"), -1);
	EXPECT_EQ(norvo_sip_set_mute(1), -1);
	EXPECT_EQ(norvo_sip_set_hold("c", 1), -1);
	EXPECT_EQ(norvo_sip_send_dtmf("c", '1'), -1);
	EXPECT_EQ(norvo_sip_transfer("c", "102"), -1);
	EXPECT_EQ(norvo_sip_attended_transfer("c", "d"), -1);
	EXPECT_EQ(norvo_sip_conference(), -1);
	// Unlike the commands above, choosing devices succeeds without a running engine, and a null
	// name is accepted as well as an empty one.
	EXPECT_EQ(norvo_sip_set_audio_devices(nullptr, ""), 0);
	// No result is looked at here: the test asks that a null and an empty agent both be accepted
	// without a crash.
	norvo_sip_set_agent(nullptr);
	norvo_sip_set_agent("");
}

// Line 0 is refused before anything reaches the network; the engine then
// stops at once with kind 3 "Compte SIP invalide".
TEST(LineCreation, UnusableSettingsAreRefusedAtCreation)
{
	const char ha1[] = "393eade418ceed77b55c37add8ffca99";
	// Each case spoils a single field of an otherwise usable line, so the refusal can be put down
	// to that field. The values reach the engine unchecked by the harness's bench_line.
	const struct { const char *what; Line line; } cases[] = {
		{"short HA1", {"100", "127.0.0.1", "39717cb367d92bc4d5a62ece1ea9d92", "", ""}},
		{"HA1 with a non-hex digit", {"100", "127.0.0.1", "39717cb367d92bc4d5a62ece1ea9d92x", "", ""}},
		{"clear password", {"100", "127.0.0.1", "pw100secret", "", ""}},
		{"display name with a line break", {"100", "127.0.0.1", ha1, "", "Eve\r\nX-Evil: 1"}},
		{"user with a separator", {"100>", "127.0.0.1", ha1, "", ""}},
		{"domain with a parameter", {"100", "127.0.0.1;transport=udp", ha1, "", ""}},
		{"proxy over UDP", {"100", "127.0.0.1", ha1, "sip:127.0.0.1:5060;transport=udp", ""}},
		{"proxy with a header", {"100", "127.0.0.1", ha1, "sip:127.0.0.1\r\nX: y", ""}},
	};
	for (const auto &c : cases) {
		// The log is shared by all runs in the process. Without this, the failure event of the
		// previous case would satisfy the wait below even if this case reported nothing.
		EventLog::instance().clear();
		// The object lives for one pass of the loop, and its destructor joins the engine's thread,
		// so two engines never run at the same time.
		EngineRun run(c.line, "/nonexistent/ca.pem");
		ASSERT_TRUE(wait_until([&] { return run.finished(); }, 10s)) << c.what;
		EXPECT_NE(run.result(), 0) << c.what;
		// The loop has already returned by now, so a short wait is enough for an event that was
		// reported on the way out.
		auto ev = EventLog::instance().wait_kind(EV_REGISTER_FAILED, 1s);
		ASSERT_TRUE(ev) << c.what << "\n" << describe(EventLog::instance().all());
		EXPECT_EQ(ev->text, "Compte SIP invalide") << c.what;
		EXPECT_EQ(ev->line, 0) << c.what;
	}
}

TEST(OfferText, TheOfferIsTheSdpBodyOrTheSdpPartOfAMultipartBody)
{
	const std::string sdp = "v=0\r\ns=-\r\nm=audio 4 RTP/SAVP 0\r\n";
	// The line break before a delimiter belongs to the delimiter and not to the part. The SDP ends
	// with its own CRLF and another is added here, so the part returned must equal the SDP
	// exactly, with neither one missing nor one too many.
	const std::string two_parts =
		"--XyZ\r\nContent-Type: text/plain\r\n\r\nbonjour\r\n"
		"--XyZ\r\ncontent-type: Application/SDP\r\n\r\n" + sdp + "\r\n--XyZ--\r\n";
	// The SDP sits one level down, so the reader must enter the inner multipart and use its
	// boundary "in", not "out".
	const std::string nested =
		"--out\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n"
		"--in\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "\r\n--in--\r\n"
		"\r\n--out--\r\n";
	const std::string no_sdp = "--XyZ\r\nContent-Type: text/plain\r\n\r\nbonjour\r\n--XyZ--\r\n";
	// None and Unreadable are kept apart: an empty body means that the peer made no offer, while a
	// body that is present but gives no SDP is an error. An SDP text under a missing or different
	// content type counts as unreadable and is not guessed from its content. A boundary parameter
	// that is absent or matches no delimiter has the same result.
	const struct {
		std::string ctype, body;
		BodyKind kind;
		std::string sdp;
	} cases[] = {
		{"application/sdp", sdp, BodyKind::Sdp, sdp},
		{"Application/SDP;charset=utf-8", sdp, BodyKind::Sdp, sdp},
		{"application/sdp", "", BodyKind::None, ""},
		{"", "", BodyKind::None, ""},
		{"multipart/mixed;boundary=XyZ", two_parts, BodyKind::Sdp, sdp},
		{"multipart/mixed; boundary=\"XyZ\"", two_parts, BodyKind::Sdp, sdp},
		{"multipart/mixed;boundary=out", nested, BodyKind::Sdp, sdp},
		{"multipart/mixed;boundary=XyZ", no_sdp, BodyKind::Unreadable, ""},
		{"multipart/mixed;boundary=other", two_parts, BodyKind::Unreadable, ""},
		{"multipart/mixed", two_parts, BodyKind::Unreadable, ""},
		{"text/plain", sdp, BodyKind::Unreadable, ""},
		{"", sdp, BodyKind::Unreadable, ""},
	};
	for (const auto &c : cases) {
		const OfferBody b = read_offer_body(c.ctype, c.body);
		EXPECT_EQ(b.kind, c.kind) << c.ctype;
		EXPECT_EQ(b.sdp, c.sdp) << c.ctype;
	}
}

TEST(OfferText, TheFirstUsableAudioLineIsTakenAndBadKeyTagsRefuseTheOffer)
{
	// The leading space and the final line break let this text follow any "a=crypto:" tag
	// directly.
	const std::string key = " AES_CM_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw\r\n";
	const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
	const std::string good = "m=audio 4000 RTP/SAVP 0 101\r\na=crypto:1" + key;
	// The index counts all media lines, not just audio: with a video line first, the usable audio
	// line is 1. A payload type without a usable codec, a missing key or a zero port makes the
	// search move on. A port of "000" is zero and refused, but one too large for an integer must
	// not be mistaken for zero. Tags are compared as numbers, so 1 and 01 are duplicates and
	// refuse the offer, whereas an unsupported suite beside a good key is passed over.
	const struct {
		std::string media;
		int index;  // -1: refused
	} cases[] = {
		{good, 0},
		{"m=audio 4000 RTP/SAVP 18\r\na=crypto:1" + key + good, 1},
		{"m=audio 4000 RTP/AVP 0 8\r\n" + good, 1},
		{"m=audio 0 RTP/SAVP 0\r\na=crypto:1" + key + good, 1},
		{"m=video 4002 RTP/SAVP 96\r\na=rtpmap:96 H264\r\n" + good, 1},
		{"m=audio 4000 RTP/SAVP 96\r\na=rtpmap:96 pcmu/8000\r\na=crypto:1" + key, 0},
		{"m=audio 4000 RTP/SAVP 96\r\na=rtpmap:96 PCMU/16000\r\na=crypto:1" + key, -1},
		{"m=audio 4000 RTP/SAVP 0\r\na=crypto:a1" + key, -1},
		{"m=audio 4000 RTP/SAVP 0\r\na=crypto:1" + key + "a=crypto:01" + key, -1},
		{"m=audio 4000 RTP/SAVP 0\r\na=crypto:1" + key + "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:x\r\n", 0},
		{"m=audio 4000 RTP/SAVP 0\r\n", -1},
		{"m=audio 99999999999999999999 RTP/SAVP 0\r\na=crypto:1" + key, 0},
		{"m=audio 000 RTP/SAVP 0\r\na=crypto:1" + key, -1},
		{"m=audio 4000 RTP/AVP 0\r\n", -1},
		{"m=video 4002 RTP/SAVP 96\r\na=crypto:1" + key, -1},
	};
	for (const auto &c : cases) {
		auto sdp = split_sdp(head + c.media);
		ASSERT_TRUE(sdp) << c.media;
		auto picked = pick_audio_line(*sdp);
		EXPECT_EQ(picked.ok() ? static_cast<int>(picked.value()) : -1, c.index) << c.media;
	}
	// The first text has a line that is not of the form "type=value", and the second a media line
	// without protocol and formats. Both refuse the whole text.
	EXPECT_FALSE(split_sdp("v=0\r\nbonjour\r\n"));
	EXPECT_FALSE(split_sdp("v=0\r\nm=audio 4000\r\n"));

	// The line given to libre leaves out the rtpmap it could not read.
	auto sdp = split_sdp(head + "m=audio 4000 RTP/SAVP 0 96\r\na=rtpmap:96 opus\r\na=crypto:1" + key);
	ASSERT_TRUE(sdp);
	// The mapping "96 opus" has no clock rate. It must vanish without costing the call, since
	// payload type 0 on the same line is still usable.
	EXPECT_EQ(one_section_sdp(*sdp, 0).find("rtpmap"), std::string::npos);
}

TEST(OfferText, TheAnswerKeepsThePeersLinesInTheirPlaceWithPortZero)
{
	auto offer = split_sdp("v=0\r\ns=-\r\nm=video 5 RTP/AVP 31\r\na=x\r\n"
			       "m=audio 6 RTP/SAVP 0\r\nm=image 7 udptl t38\r\n");
	ASSERT_TRUE(offer);
	// Index 1 names the audio line, the place our own section will take among the peer's three.
	const MediaLayout layout = layout_of(*offer, 1);
	const std::string ours = "v=0\r\ns=-\r\nm=audio 9 RTP/SAVP 0\r\na=sendrecv\r\n";
	// The refused lines keep their type, protocol and formats but get port 0, which is how SDP
	// declines a stream. Their attributes are dropped, so the video line's "a=x" doesn't come
	// back. Our section goes between them with its attributes.
	EXPECT_EQ(apply_layout(ours, layout),
		  "v=0\r\ns=-\r\nm=video 0 RTP/AVP 31\r\nm=audio 9 RTP/SAVP 0\r\n"
		  "a=sendrecv\r\nm=image 0 udptl t38\r\n");
	// With no layout recorded, the text comes back untouched.
	EXPECT_EQ(apply_layout(ours, MediaLayout{}), ours);
}

TEST(SessionAuth, TheLinesDomainIsTheRealmOnlyUntilTheRegistrarChallenges)
{
	// Once a realm has been learned it is the one accepted, and even the line's own domain is
	// refused, as in the second row. Before that the realm is compared with the domain stripped of
	// port and IPv6 brackets, without regard to case. The match must cover the whole name: neither
	// a parent domain nor a longer name that starts with it will do.
	const struct {
		const char *learned, *domain, *realm;
		bool answered;
	} cases[] = {
		{"bench.test", "127.0.0.1", "bench.test", true},
		{"bench.test", "127.0.0.1", "127.0.0.1", false},
		{"bench.test", "bench.test", "evil.test", false},
		{"", "voip.example.com", "voip.example.com", true},
		{"", "voip.example.com:5061", "VOIP.example.com", true},
		{"", "[2001:db8::1]:5061", "2001:db8::1", true},
		{"", "voip.example.com", "example.com", false},
		{"", "voip.example.com", "", false},
		{"", "voip.example.com", "voip.example.com.evil", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(realm_accepted(c.learned, c.domain, c.realm), c.answered)
			<< c.learned << " / " << c.domain << " / " << c.realm;
}

namespace {

// Owns one SIP message decoded from text, without any transport. A null msg means that libre
// refused the text, so tests must check it before reading headers.
struct Decoded {
	struct sip_msg *msg = nullptr;
	explicit Decoded(const std::string &text)
	{
		struct mbuf *mb = mbuf_alloc(text.size());
		mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(text.data()), text.size());
		// Writing leaves the position at the end of the buffer, and decoding starts from the
		// position, so it has to go back to the start.
		mb->pos = 0;
		if (sip_msg_decode(&msg, mb))
			msg = nullptr;
		// This gives up our own reference. A decoded message holds one of its own, which keeps the
		// header text it points into alive.
		mem_deref(mb);
	}
	~Decoded() { mem_deref(msg); }
};

// Builds an INVITE lacking the header of that name; an empty name matches none and gives the
// complete message. Content-Length is written in every case.
std::string invite_without(const std::string &name, const std::string &contact = "<sip:a@192.0.2.1>")
{
	const std::pair<std::string, std::string> hdrs[] = {
		{"Via", "SIP/2.0/TLS 192.0.2.1:5061;branch=z9hG4bK1"}, {"Max-Forwards", "70"},
		{"From", "<sip:a@192.0.2.1>;tag=1"}, {"To", "<sip:b@192.0.2.2>"},
		{"Call-ID", "c1@192.0.2.1"}, {"CSeq", "1 INVITE"}, {"Contact", contact},
	};
	std::string text = "INVITE sip:b@192.0.2.2 SIP/2.0\r\n";
	for (const auto &h : hdrs)
		if (h.first != name)
			text += h.first + ": " + h.second + "\r\n";
	return text + "Content-Length: 0\r\n\r\n";
}

}  // namespace

TEST(RequestGuard, RequiredHeadersContactAndSourceAreChecked)
{
	Decoded full(invite_without(""));
	ASSERT_TRUE(full.msg);
	EXPECT_TRUE(has_required_headers(full.msg));
	EXPECT_TRUE(has_usable_contact(full.msg));
	// libre refuses some of these at decoding already; whatever it keeps
	// must still be caught.
	for (const char *h : {"Via", "Max-Forwards", "From", "To", "Call-ID", "CSeq"}) {
		// Either outcome passes: refused while decoding, or decoded and then caught by the check.
		Decoded d(invite_without(h));
		EXPECT_TRUE(!d.msg || !has_required_headers(d.msg)) << h;
	}
	// The empty value still produces a Contact header, so it differs from the message further down
	// that has no Contact at all. Both must be found unusable.
	const struct { const char *contact; bool ok; } contacts[] = {
		{"<sips:a@192.0.2.1>", true}, {"\"A\" <SIP:a@host.example;transport=tls>", true},
		{"<tel:+15145550100>", false}, {"*", false}, {"<mailto:a@b>", false}, {"", false},
	};
	for (const auto &c : contacts) {
		Decoded d(invite_without("", c.contact));
		ASSERT_TRUE(d.msg) << c.contact;
		EXPECT_EQ(has_usable_contact(d.msg), c.ok) << c.contact;
	}
	Decoded none(invite_without("Contact"));
	ASSERT_TRUE(none.msg);
	EXPECT_FALSE(has_usable_contact(none.msg));

	// Only the registrar's end of the line's TLS connection may open a call.
	struct sa proxy, other;
	sa_set_str(&proxy, "127.0.0.1", 5061);
	sa_set_str(&other, "127.0.0.2", 5061);
	// The message came from memory and not from a socket, so the transport and source address that
	// libre would fill in are set by hand.
	full.msg->tp = SIP_TRANSP_TLS;
	full.msg->src = proxy;
	EXPECT_TRUE(from_line_proxy(&proxy, full.msg));
	full.msg->src = other;
	EXPECT_FALSE(from_line_proxy(&proxy, full.msg));
	// The address is the proxy's but the port is not. Another connection from the same host must
	// not pass, so the port is compared as well.
	sa_set_str(&other, "127.0.0.1", 40000);
	full.msg->src = other;
	EXPECT_FALSE(from_line_proxy(&proxy, full.msg));
	// An address that was never set matches no source, so a line without a known proxy address
	// accepts no call.
	struct sa unset {};
	full.msg->src = proxy;
	EXPECT_FALSE(from_line_proxy(&unset, full.msg));
}

// Gateways list tel:, mailto: or http: Contacts beside the SIP one: the
// Contact the dialog layer reads for its remote target (where BYE and
// re-INVITE go) is the SIP one.
TEST(RequestGuard, TheSipContactAmongOthersBecomesTheDialogsTarget)
{
	// A null target means that no listed Contact is usable. The cases cover several values in one
	// header, several headers, and a scheme in capitals. With two SIP Contacts the first one wins.
	// The comma inside the quoted parameter in the last row must not split the value.
	const struct { const char *contacts; const char *target; } cases[] = {
		{"Contact: <tel:+15145550100>, <sip:gw@192.0.2.9;transport=tls>\r\n",
		 "sip:gw@192.0.2.9;transport=tls"},
		{"Contact: <mailto:a@b.example>\r\nContact: <http://b.example/>\r\n"
		 "Contact: \"Gw\" <SIPS:gw@gw.example>\r\n", "SIPS:gw@gw.example"},
		{"Contact: <sip:first@192.0.2.1>, <sip:second@192.0.2.2>\r\n", "sip:first@192.0.2.1"},
		{"Contact: <tel:+15145550100>, <mailto:a@b.example>\r\n", nullptr},
		{"Contact: <sip:192.0.2.1>;x=\"a,b\", <tel:1>\r\n", "sip:192.0.2.1"},
	};
	for (const auto &c : cases) {
		std::string text = invite_without("Contact");
		// The lines go in before Content-Length, so they stay within the headers and ahead of the
		// empty line that ends them.
		text.insert(text.find("Content-Length"), c.contacts);
		Decoded d(text);
		ASSERT_TRUE(d.msg) << c.contacts;
		// This check runs before the reordering below, so it has to find a SIP Contact at any
		// position, not just the first.
		EXPECT_EQ(has_usable_contact(d.msg), c.target != nullptr) << c.contacts;
		ASSERT_EQ(put_usable_contact_first(d.msg), c.target != nullptr) << c.contacts;
		if (!c.target)
			continue;
		// libre's dialog takes its remote target from the first Contact.
		struct sip_addr first;
		ASSERT_EQ(sip_addr_decode(&first, &sip_msg_hdr(d.msg, SIP_HDR_CONTACT)->val), 0);
		EXPECT_EQ(pl_strcmp(&first.auri, c.target), 0) << c.contacts;
		struct sip_dialog *dlg = nullptr;
		// libre itself must accept the reordered message as the start of a dialog, beyond the
		// comparison made here.
		EXPECT_EQ(sip_dialog_accept(&dlg, d.msg), 0) << c.contacts;
		mem_deref(dlg);
	}
}

// A call offered video + audio + video: the answer and our later re-offer
// (hold) keep the three lines, and the peer's three-line answer is taken.
TEST(OfferText, ReOffersOfACallKeepThePeersLayout)
{
	const std::string key = " AES_CM_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw\r\n";
	const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
	const std::string video = "m=video 5000 RTP/SAVP 96\r\na=rtpmap:96 H264\r\n";
	// Tag 4 is chosen instead of the usual 1 because an answer must repeat the tag of the key it
	// accepted, and a fixed 1 would then show.
	const std::string audio = "m=audio 4000 RTP/SAVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\na=crypto:4" + key;
	CallSdp sdp;
	struct sa laddr;
	sa_set_str(&laddr, "127.0.0.1", 0);
	ASSERT_EQ(sdp_local_alloc(sdp, &laddr, 30000, 30001, "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw"), 0);
	// The audio line is the second of three, so the position has to be remembered for the answer
	// and for the later offer. Payload type 0 has no rtpmap here and still gives PCMU by its
	// static meaning.
	auto n = sdp_take_offer(sdp, head + video + audio + video);
	ASSERT_TRUE(n.ok()) << n.error();
	EXPECT_EQ(n.value().codec, "PCMU");

	// Copies the whole buffer from its start, wherever the position stands, then releases it. The
	// pointer passed in must not be used afterwards, hence the reset to null before the next
	// encoding.
	auto text = [](struct mbuf *mb) {
		std::string s(reinterpret_cast<const char *>(mb->buf), mb->end);
		mem_deref(mb);
		return s;
	};
	struct mbuf *mb = nullptr;
	ASSERT_EQ(sdp_encode_answer(sdp, &mb), 0);
	const std::string answer = text(mb);
	EXPECT_NE(answer.find("m=video 0 RTP/SAVP 96\r\nm=audio 30000 RTP/SAVP 0 101\r\n"), std::string::npos) << answer;
	EXPECT_NE(answer.find("a=crypto:4 AES_CM_128_HMAC_SHA1_80"), std::string::npos) << answer;
	// The last "m=" of the text must be the refused video line that follows the audio, which shows
	// that nothing comes after it.
	EXPECT_EQ(answer.rfind("m="), answer.find("m=video 0", answer.find("m=audio"))) << answer;

	sdp_set_hold(sdp, true);
	mb = nullptr;
	ASSERT_EQ(sdp_encode_offer(sdp, &mb), 0);
	const std::string reoffer = text(mb);
	// No new offer came from the peer in between, so the three-line layout must come from what the
	// call stored earlier.
	EXPECT_NE(reoffer.find("m=video 0 RTP/SAVP 96\r\nm=audio 30000 RTP/SAVP"), std::string::npos) << reoffer;
	EXPECT_NE(reoffer.find("a=sendonly"), std::string::npos) << reoffer;

	const std::string held = "m=audio 4000 RTP/SAVP 0\r\na=recvonly\r\na=crypto:4" + key;
	auto h = sdp_take_answer(sdp, head + "m=video 0 RTP/SAVP 96\r\n" + held + "m=video 0 RTP/SAVP 96\r\n");
	ASSERT_TRUE(h.ok()) << h.error();
	// Directions are seen from our side: the peer's "recvonly" means that we send only.
	EXPECT_EQ(h.value().dir, MediaDir::SendOnly);
	// An answer must have as many media lines as the offer, in the same order. One audio line for
	// our three is refused, even though that line is usable by itself.
	EXPECT_FALSE(sdp_take_answer(sdp, head + held).ok());  // lines missing
	sdp_local_free(sdp);
}
