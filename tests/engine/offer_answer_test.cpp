// What the line takes and how it answers: INVITEs of every shape sent through
// the bench proxy by a small caller (sip_send.py, as user 105) to line 0
// (user 100), a scanner reaching the phone's listener without the proxy, and
// challenges of the line's own domain from a registrar that never challenged.
// Run through with-bench.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

const char KEY[] = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw";

std::string sdp(const std::string &media)
{
	return "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
	       "c=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

std::string audio(const std::string &port, const std::string &proto,
		  const std::string &fmts, const std::string &extra)
{
	return "m=audio " + port + " " + proto + " " + fmts + "\r\n" + extra;
}

std::string crypto(const std::string &tag, const std::string &suite = "AES_CM_128_HMAC_SHA1_80")
{
	return "a=crypto:" + tag + " " + suite + " inline:" + KEY + "\r\n";
}

const std::string G711_LINES = "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";
const std::string GOOD_AUDIO = audio("40000", "RTP/SAVP", "9 0 8 101",
	"a=rtpmap:9 G722/8000\r\n" + G711_LINES +
	"a=rtpmap:101 telephone-event/8000\r\n" + crypto("7"));

struct MLine {
	std::string media, port, proto;
	std::vector<std::string> fmts;
	std::vector<std::string> attrs;
};

// The m= lines of an SDP with their a= lines.
std::vector<MLine> media_lines(const std::string &text)
{
	std::vector<MLine> out;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (line.rfind("m=", 0) == 0) {
			std::istringstream f(line.substr(2));
			MLine m;
			f >> m.media >> m.port >> m.proto;
			for (std::string fmt; f >> fmt;)
				m.fmts.push_back(fmt);
			out.push_back(m);
		} else if (line.rfind("a=", 0) == 0 && !out.empty()) {
			out.back().attrs.push_back(line.substr(2));
		}
	}
	return out;
}

// An answer is valid for the offer when it has as many m= lines, the chosen
// one (only) has a port, RTP/SAVP, one of the offer's codecs and a key line
// with the tag and suite of one of the offer's key lines.
void expect_valid_answer(const std::string &offer, const std::string &answer,
			 size_t chosen)
{
	const auto o = media_lines(offer);
	const auto a = media_lines(answer);
	ASSERT_EQ(a.size(), o.size()) << answer;
	for (size_t i = 0; i < a.size(); ++i) {
		EXPECT_EQ(a[i].media, o[i].media) << "line " << i << "\n" << answer;
		if (i != chosen) {
			EXPECT_EQ(a[i].port, "0") << "line " << i << "\n" << answer;
			continue;
		}
		EXPECT_NE(a[i].port, "0") << answer;
		EXPECT_EQ(a[i].proto, "RTP/SAVP") << answer;
		bool codec = false;
		for (const std::string &f : a[i].fmts)
			if (f != "101" && std::find(o[i].fmts.begin(), o[i].fmts.end(), f) != o[i].fmts.end())
				codec = true;
		EXPECT_TRUE(codec) << "no codec of the offer in\n" << answer;
		bool key = false;
		for (const std::string &at : a[i].attrs) {
			if (at.rfind("crypto:", 0) != 0)
				continue;
			const std::string tag = at.substr(7, at.find(' ') - 7);
			for (const std::string &oat : o[i].attrs)
				if (oat.rfind("crypto:" + tag + " ", 0) == 0)
					key = at.find(" AES_CM_128_HMAC_SHA1_80 inline:") != std::string::npos;
		}
		EXPECT_TRUE(key) << "no key line answering the offer's in\n" << answer;
	}
}

std::string header_value(const std::string &msg, const std::string &name)
{
	std::smatch m;
	const std::regex re("(^|\r\n)" + name + "[ \t]*:[ \t]*([^\r\n]*)", std::regex::icase);
	return std::regex_search(msg, m, re) ? m[2].str() : std::string("<none>");
}

std::string quoted(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

struct Sent {
	int code = 0;
	std::string response;
	std::string body;
	bool rang = false;
};

class OfferAnswer : public RegisteredLine {
protected:
	// Sends one INVITE to line 0 through the proxy; a call that rings is
	// answered at once. Waits for the call's end when it was answered.
	Sent send(const std::string &ctype, const std::string &body,
		  const std::string &options = {})
	{
		static int n = 0;
		const std::string dir = bench("NORVO_BENCH_RUN");
		const std::string body_file = dir + "/offer-" + std::to_string(++n) + ".txt";
		const std::string out_file = dir + "/response-" + std::to_string(n) + ".txt";
		std::ofstream(body_file, std::ios::binary) << body;
		std::string cmd = "python3 " + std::string(ENGINE_TEST_DIR) +
				  "/sip_send.py --user 105 --target 100 --body " + quoted(body_file) +
				  (ctype.empty() ? "" : " --ctype " + quoted(ctype)) + " " +
				  options + " > " + quoted(out_file);
		const size_t mark = log().size();
		std::atomic<bool> done{false};
		int rc = -1;
		std::thread caller([&] {
			rc = run_command(cmd);
			done = true;
		});
		Sent s;
		std::string call;
		while (!done) {
			auto in = log().wait([](const Event &e) { return e.kind == EV_CALL_INCOMING; },
					     100ms, mark);
			if (in && !s.rang) {
				s.rang = true;
				call = in->call;
				norvo_sip_answer(call.c_str());
			}
		}
		caller.join();
		EXPECT_EQ(rc, 0) << cmd;
		s.response = read_text(out_file);
		if (s.response.size() > 12)
			s.code = std::atoi(s.response.c_str() + 8);
		const size_t blank = s.response.find("\r\n\r\n");
		if (blank != std::string::npos)
			s.body = s.response.substr(blank + 4);
		if (!call.empty() && s.code == 200) {
			EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, call)) << describe(log().all());
		}
		return s;
	}
};

struct OfferCase {
	const char *name;
	std::string ctype;
	std::string body;
	int code;
	size_t chosen;  // for 200: the m= line our answer uses
	std::string options = {};
};

std::vector<OfferCase> offer_cases()
{
	const std::string video_bad_rtpmap =
		"m=video 40002 RTP/SAVP 96\r\na=rtpmap:96 H264\r\n" + crypto("1");
	const std::string g729_only = audio("40004", "RTP/SAVP", "18",
					    "a=rtpmap:18 G729/8000\r\n" + crypto("1"));
	const std::string plain_rtp = audio("40006", "RTP/AVP", "0 8", G711_LINES);
	const std::string sdp_part = sdp(GOOD_AUDIO);
	const std::string mixed =
		"--b0undary\r\nContent-Type: application/sdp\r\n\r\n" + sdp_part +
		"\r\n--b0undary\r\nContent-Type: application/vnd.example+xml\r\n\r\n<x/>\r\n"
		"--b0undary--\r\n";
	const std::string mixed_first_other =
		"--b0undary\r\nContent-Type: text/plain\r\n\r\nbonjour\r\n"
		"--b0undary\r\nContent-Type: application/sdp\r\n\r\n" + sdp_part +
		"\r\n--b0undary--\r\n";
	const std::string mixed_no_sdp =
		"--b0undary\r\nContent-Type: application/vnd.example+xml\r\n\r\n<x/>\r\n"
		"--b0undary--\r\n";
	const std::string mt = "multipart/mixed;boundary=b0undary";
	return {
		{"plain offer", "application/sdp", sdp(GOOD_AUDIO), 200, 0},
		{"suite in lower case", "application/sdp",
		 sdp(audio("40000", "RTP/SAVP", "0", G711_LINES + crypto("3", "aes_cm_128_hmac_sha1_80"))), 200, 0},
		{"tag not a number", "application/sdp",
		 sdp(audio("40000", "RTP/SAVP", "9 0", crypto("x1"))), 488, 0},
		{"tag of ten digits", "application/sdp",
		 sdp(audio("40000", "RTP/SAVP", "9 0", crypto("1234567890"))), 488, 0},
		{"tag used twice", "application/sdp",
		 sdp(audio("40000", "RTP/SAVP", "9 0", crypto("1") + crypto("1"))), 488, 0},
		{"earlier audio line without our codecs", "application/sdp",
		 sdp(g729_only + GOOD_AUDIO), 200, 1},
		{"plain RTP line before the SRTP one", "application/sdp",
		 sdp(plain_rtp + GOOD_AUDIO), 200, 1},
		{"unreadable rtpmap on a video line", "application/sdp",
		 sdp(video_bad_rtpmap + GOOD_AUDIO), 200, 1},
		{"video, audio, video", "application/sdp",
		 sdp(video_bad_rtpmap + GOOD_AUDIO + video_bad_rtpmap), 200, 1},
		{"no usable line", "application/sdp", sdp(g729_only + plain_rtp), 488, 0},
		{"multipart/mixed with an SDP part", mt, mixed, 200, 0},
		{"multipart/mixed, SDP second", "multipart/mixed; boundary=\"b0undary\"",
		 mixed_first_other, 200, 0},
		{"multipart/mixed without an SDP part", mt, mixed_no_sdp, 415, 0},
		{"body we cannot read", "text/plain", "bonjour\r\n", 415, 0},
		{"body without a type", "", sdp(GOOD_AUDIO), 415, 0},
		{"coded body", "application/sdp", sdp(GOOD_AUDIO), 415, 0,
		 "--header 'Content-Encoding: gzip'"},
		{"no Contact", "application/sdp", sdp(GOOD_AUDIO), 400, 0, "--drop Contact"},
		{"tel: Contact", "application/sdp", sdp(GOOD_AUDIO), 400, 0,
		 "--contact '<tel:+15145550100>'"},
		{"required extension", "application/sdp", sdp(GOOD_AUDIO), 420, 0,
		 "--header 'Require: 100rel'"},
	};
}

}  // namespace

// Every case: the final response code; a refused call never rings; a 200
// carries a valid answer to the offer and says what the phone handles.
TEST_F(OfferAnswer, EachOfferGetsTheRightFinalResponse)
{
	for (const OfferCase &c : offer_cases()) {
		SCOPED_TRACE(c.name);
		const Sent s = send(c.ctype, c.body, c.options);
		EXPECT_EQ(s.code, c.code) << s.response;
		if (c.code != 200) {
			EXPECT_FALSE(s.rang) << describe(log().all());
			if (c.code == 415) {
				EXPECT_EQ(header_value(s.response, "Accept"), "application/sdp");
			}
			continue;
		}
		EXPECT_TRUE(s.rang);
		EXPECT_EQ(header_value(s.response, "Content-Type"), "application/sdp");
		const std::string offer = c.ctype.rfind("multipart", 0) == 0 ? sdp(GOOD_AUDIO) : c.body;
		expect_valid_answer(offer, s.body, c.chosen);
		EXPECT_EQ(header_value(s.response, "Allow"), "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER");
		EXPECT_EQ(header_value(s.response, "Supported"), "<none>");
	}
}

// A scanner on another address reaches the phone's TLS listener without the
// proxy: it never rings. A call through the proxy afterwards still does, and
// is the only one reported.
TEST_F(OfferAnswer, DirectInviteFromAnotherAddressNeverRings)
{
	const std::string port_cmd =
		"kamcmd -s '" + bench("NORVO_BENCH_KAMAILIO_CTL") +
		"' ul.lookup location s:100 | sed -n 's/.*Address: sip:100@127.0.0.1:\\([0-9]*\\).*/\\1/p' | head -n 1";
	FILE *p = popen(port_cmd.c_str(), "r");
	ASSERT_TRUE(p);
	char buf[32] = "";
	const bool got = fgets(buf, sizeof(buf), p) != nullptr;
	pclose(p);
	const int port = got ? std::atoi(buf) : 0;
	ASSERT_GT(port, 0) << "no contact port for 100 at the proxy";

	const size_t mark = log().size();
	const std::string out = bench("NORVO_BENCH_RUN") + "/probe.txt";
	ASSERT_EQ(run_command("python3 " + std::string(ENGINE_TEST_DIR) +
			      "/tls_probe.py --source 127.0.0.2 --user 100 --port " +
			      std::to_string(port) + " > " + quoted(out)), 0);
	const std::string seen = read_text(out);
	EXPECT_TRUE(seen.rfind("handshake refused", 0) == 0 ||
		    seen.rfind("SIP/2.0 403", 0) == 0) << seen;

	const Sent s = send("application/sdp", sdp(GOOD_AUDIO));
	EXPECT_EQ(s.code, 200) << s.response;
	size_t incoming = 0;
	for (size_t i = mark; i < log().all().size(); ++i)
		incoming += log().all()[i].kind == EV_CALL_INCOMING;
	EXPECT_EQ(incoming, 1u) << describe(log().all());
}

// A registrar that takes REGISTER without a challenge: the line learns no
// realm, answers the proxy's challenge of a call in the line's own domain,
// and still answers nothing for another realm.
class OpenRegistrar : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!on_bench())
			GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
		log().clear();
		Line line = bench_line("100");
		line.domain = bench("NORVO_BENCH_REALM");  // bench.test, the proxy's realm
		engine_ = std::make_unique<EngineRun>(line);
		ASSERT_TRUE(log().wait_kind(EV_REGISTERED)) << describe(log().all());
	}
	void TearDown() override
	{
		if (engine_) {
			EXPECT_TRUE(engine_->stop());
		}
	}
	static EventLog &log() { return EventLog::instance(); }
	std::unique_ptr<EngineRun> engine_;
};

TEST_F(OpenRegistrar, ChallengeOfTheLinesDomainIsAnswered)
{
	const std::string dump = bench("NORVO_BENCH_SIPDUMP");
	// nothing challenged the REGISTER
	EXPECT_NE(run_command("grep -rqs 'WWW-Authenticate' " + quoted(dump)), 0);

	Peer peer("101");
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_dial("101"), 0);
	auto est = log().wait([](const Event &e) { return e.kind == EV_CALL_ESTABLISHED; }, 15s, mark);
	ASSERT_TRUE(est) << describe(log().all());
	EXPECT_EQ(run_command("grep -rqs 'Proxy-Authorization: Digest username=\"100\", realm=\"bench.test\"' " +
			      quoted(dump)), 0);
	norvo_sip_hangup(est->call.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, est->call));
}

TEST_F(OpenRegistrar, ChallengeFromAnotherRealmStillGetsNothing)
{
	int rc = -1;
	std::thread sipp([&] {
		rc = run_command(bench("NORVO_BENCH_DIR") + "/sipp.sh --as 105 --bind " +
				 std::string(ENGINE_TEST_DIR) + "/sipp/uas_other_realm.xml --timeout 30");
	});
	struct Join {  // a failed assertion still waits for SIPp (bounded by its limit)
		std::thread &t;
		~Join() { if (t.joinable()) t.join(); }
	} join{sipp};
	ASSERT_EQ(run_command(bench("NORVO_BENCH_DIR") + "/bench.sh wait-registered 105 10"), 0);
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_dial("105"), 0);
	auto est = log().wait([](const Event &e) { return e.kind == EV_CALL_ESTABLISHED; }, 15s, mark);
	ASSERT_TRUE(est) << describe(log().all());
	const std::string acks_seen = "[ $(cat " + bench("NORVO_BENCH_RUN") +
				      "/sipp/uas_other_realm-*.msg 2>/dev/null | grep -c '^ACK ') -ge 2 ]";
	ASSERT_EQ(norvo_sip_set_hold(est->call.c_str(), 1), 0);
	ASSERT_TRUE(wait_until([&] { return run_command(acks_seen) == 0; }, 10s));
	ASSERT_EQ(norvo_sip_hangup(est->call.c_str()), 0);
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, est->call));
	sipp.join();
	EXPECT_EQ(rc, 0);
}

// Outside a call: OPTIONS says what the phone handles; methods it does not
// handle are refused and report nothing (the registrar already answers 405
// for methods missing from the Allow the line registered with).
TEST_F(OfferAnswer, OtherRequestsGetWhatThePhoneHandles)
{
	const Sent options = send("", "", "--method OPTIONS");
	EXPECT_EQ(options.code, 200) << options.response;
	EXPECT_EQ(header_value(options.response, "Allow"), "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER");
	EXPECT_EQ(header_value(options.response, "Accept"), "application/sdp");
	EXPECT_EQ(header_value(options.response, "Supported"), "<none>");

	const struct { const char *method, *ctype, *body, *extra; } refused[] = {
		{"MESSAGE", "text/plain", "bonjour", ""},
		{"SUBSCRIBE", "", "", "--header 'Event: presence' --header 'Expires: 60'"},
		{"INFO", "", "", ""},
		{"UPDATE", "", "", ""},
		{"REFER", "", "", "--header 'Refer-To: <sip:101@127.0.0.1>'"},
	};
	const size_t mark = log().size();
	for (const auto &r : refused) {
		const Sent s = send(r.ctype, r.body, std::string("--method ") + r.method + " " + r.extra);
		EXPECT_GE(s.code, 400) << r.method << "\n" << s.response;
	}
	for (const Event &e : log().all())
		EXPECT_NE(e.kind, EV_CALL_INCOMING) << describe(log().all());
	EXPECT_GE(log().size(), mark);
}
