// Transfers by REFER (run through with-bench.sh with baresip peers 101 and
// 102): blind transfer to a baresip target, a REFER refused by SIPp, and an
// attended transfer whose Refer-To must carry the consultation call's dialog.
#include <gtest/gtest.h>

#include <glob.h>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

// Every message SIPp logged for the scenario's instances in this run.
std::string sipp_messages(const std::string &scenario)
{
	const std::string pattern = bench("NORVO_BENCH_RUN") + "/sipp/" + scenario + "-*.msg";
	glob_t g{};
	std::string all;
	if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
		for (size_t i = 0; i < g.gl_pathc; ++i)
			all += read_text(g.gl_pathv[i]);
	globfree(&g);
	return all;
}

// The value of the first header of that name ("" when there is none).
std::string header_value(const std::string &text, const std::string &name)
{
	const size_t at = text.find("\n" + name + ":");
	if (at == std::string::npos)
		return {};
	const size_t start = text.find_first_not_of(' ', at + name.size() + 2);
	return text.substr(start, text.find_first_of("\r\n", start) - start);
}

// The first Refer-To that carries a Replaces header: the blind transfers of
// other tests in the run logged theirs too.
std::string attended_refer_to(const std::string &text)
{
	for (size_t at = text.find("\nRefer-To:"); at != std::string::npos;
	     at = text.find("\nRefer-To:", at + 1)) {
		const std::string value = header_value(text.substr(at), "Refer-To");
		if (value.find("?Replaces=") != std::string::npos)
			return value;
	}
	return {};
}

std::string tag_of(const std::string &header)
{
	const size_t at = header.find(";tag=");
	if (at == std::string::npos)
		return {};
	const size_t start = at + 5;
	return header.substr(start, header.find(';', start) - start);
}

class Transfers : public RegisteredLine {
protected:

	// A SIPp far end for `user` running `scenario`, its location bound.
	void start_sipp(std::thread &t, int &rc, const std::string &user, const std::string &args)
	{
		t = std::thread([&rc, user, args] {
			rc = run_command(bench("NORVO_BENCH_DIR") + "/sipp.sh --as " + user +
					 " --bind --timeout 40 " + args);
		});
		ASSERT_EQ(run_command(bench("NORVO_BENCH_DIR") + "/bench.sh wait-registered " +
				      user + " 10"), 0);
	}

	std::unique_ptr<EngineRun> engine_;
};

TEST_F(Transfers, BlindTransferLandsTheFarEndOnTheTarget)
{
	Peer p101("101"), p102("102");
	const std::string call = dial_established("101");
	ASSERT_FALSE(call.empty()) << describe(log().all());
	ASSERT_TRUE(p101.wait("CALL_ESTABLISHED"));

	ASSERT_EQ(norvo_sip_transfer(call.c_str(), "102"), 0);
	auto refer = p101.wait("TRANSFER");
	ASSERT_TRUE(refer);
	EXPECT_EQ(refer->value("param", ""), "<sip:102@127.0.0.1>");
	auto joined = p102.wait("CALL_ESTABLISHED", 15s);
	ASSERT_TRUE(joined);
	EXPECT_EQ(joined->value("peeruri", ""), "sip:101@127.0.0.1");
	// The transferee ends our call.
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, call)) << describe(log().all());
	EXPECT_FALSE(log().wait_kind(EV_TRANSFER_FAILED, 0ms)) << describe(log().all());
	p102.hangup_all();
}

TEST_F(Transfers, RefusedReferIsReportedAndTheCallGoesOn)
{
	std::thread sipp;
	int rc = -1;
	start_sipp(sipp, rc, "105", "uas_refer_603");
	const std::string call = dial_established("105");
	ASSERT_FALSE(call.empty()) << describe(log().all());

	ASSERT_EQ(norvo_sip_transfer(call.c_str(), "102"), 0);
	auto failed = log().wait_kind(EV_TRANSFER_FAILED, 10s, call);
	ASSERT_TRUE(failed) << describe(log().all());
	EXPECT_EQ(failed->text, "603 Declined");
	EXPECT_EQ(failed->line, 0);
	EXPECT_FALSE(log().wait_kind(EV_CALL_CLOSED, 0ms));

	norvo_sip_hangup(call.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, call));
	sipp.join();
	EXPECT_EQ(rc, 0);
}

// A transferee that reports progress every 20 s and succeeds after 40 s: each
// provisional report restarts the 30 s wait, so the transfer is not declared
// failed and ends in success (both sides hang up). The call is held first, as
// a transferor does (SIPp sends no media, and a silent call that is not held
// ends after 30 s).
TEST_F(Transfers, BlindTransferWaitsWhileTheFarEndReportsProgress)
{
	std::thread sipp;
	int rc = -1;
	start_sipp(sipp, rc, "105", "uas_transferee --var PROGRESS_MS=20000 --timeout 90");
	const std::string call = dial_established("105");
	ASSERT_FALSE(call.empty()) << describe(log().all());
	ASSERT_EQ(norvo_sip_set_hold(call.c_str(), 1), 0);
	// The hold's re-INVITE is over once SIPp has taken its second ACK.
	ASSERT_TRUE(wait_until([] {
		const std::string msgs = sipp_messages("uas_transferee");
		size_t acks = 0;
		for (size_t at = msgs.find("\nACK sip:"); at != std::string::npos; at = msgs.find("\nACK sip:", at + 1))
			++acks;
		return acks >= 2;
	}, 10s));

	ASSERT_EQ(norvo_sip_transfer(call.c_str(), "102"), 0);
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 70s, call)) << describe(log().all());
	EXPECT_FALSE(log().wait_kind(EV_TRANSFER_FAILED, 0ms)) << describe(log().all());
	sipp.join();
	EXPECT_EQ(rc, 0);
}

// Call A (to the transferee, SIPp 104) is handed over to the far end of call
// B (SIPp 105): the REFER on A names B's far end with B's dialog as the
// target sees it; once the transferee reports success both our calls end.
TEST_F(Transfers, AttendedTransferRefersWithTheConsultationDialog)
{
	std::thread transferee, target;
	int rc_a = -1, rc_b = -1;
	start_sipp(transferee, rc_a, "104",
		   "uas_transferee --var 'REFER_TO_RE=Replaces=[^%]+%3Bto-tag%3D[^%]+%3Bfrom-tag%3D'");
	const std::string a = dial_established("104");
	ASSERT_FALSE(a.empty()) << describe(log().all());
	start_sipp(target, rc_b, "105", "uas_answer");
	const std::string b = dial_established("105");
	ASSERT_FALSE(b.empty()) << describe(log().all());

	ASSERT_EQ(norvo_sip_attended_transfer(a.c_str(), b.c_str()), 0);
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, a)) << describe(log().all());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, b)) << describe(log().all());
	EXPECT_FALSE(log().wait_kind(EV_TRANSFER_FAILED, 0ms)) << describe(log().all());
	transferee.join();
	target.join();
	EXPECT_EQ(rc_a, 0);
	EXPECT_EQ(rc_b, 0);

	// B's dialog as SIPp 105 saw it: its own tag is the to-tag.
	const std::string b_msgs = sipp_messages("uas_answer");
	const size_t ok = b_msgs.find("SIP/2.0 200 OK");  // SIPp's answer holds both tags
	ASSERT_NE(ok, std::string::npos) << b_msgs;
	const std::string answer = b_msgs.substr(ok);
	const std::string callid = header_value(answer, "Call-ID");
	const std::string from_tag = tag_of(header_value(answer, "From"));
	const std::string to_tag = tag_of(header_value(answer, "To"));
	ASSERT_FALSE(callid.empty() || from_tag.empty() || to_tag.empty()) << answer;
	const std::string refer_to = attended_refer_to(sipp_messages("uas_transferee"));
	EXPECT_EQ(refer_to, "<sip:105@127.0.0.1?Replaces=" + callid + "%3Bto-tag%3D" + to_tag +
				    "%3Bfrom-tag%3D" + from_tag + ">");
}

TEST_F(Transfers, AttendedTransferRefusedIsReported)
{
	std::thread transferee, target;
	int rc_a = -1, rc_b = -1;
	start_sipp(transferee, rc_a, "104", "uas_refer_603");
	const std::string a = dial_established("104");
	ASSERT_FALSE(a.empty()) << describe(log().all());
	start_sipp(target, rc_b, "105", "uas_answer");
	const std::string b = dial_established("105");
	ASSERT_FALSE(b.empty()) << describe(log().all());

	ASSERT_EQ(norvo_sip_attended_transfer(a.c_str(), b.c_str()), 0);
	auto failed = log().wait_kind(EV_TRANSFER_FAILED, 10s, a);
	ASSERT_TRUE(failed) << describe(log().all());
	// The far end's reason stays in the text.
	EXPECT_EQ(failed->text, "Transfert supervisé impossible (603 Declined)");
	// A call that does not exist: nothing happens.
	ASSERT_EQ(norvo_sip_attended_transfer(a.c_str(), "0000000000000000"), 0);

	norvo_sip_hangup(a.c_str());
	norvo_sip_hangup(b.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, a));
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, b));
	transferee.join();
	target.join();
	EXPECT_EQ(rc_a, 0);
	EXPECT_EQ(rc_b, 0);
	size_t failures = 0;
	for (const Event &e : log().all())
		failures += e.kind == EV_TRANSFER_FAILED;
	EXPECT_EQ(failures, 1u) << describe(log().all());
}

}  // namespace
