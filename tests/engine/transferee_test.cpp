// Being transferred, and hold or resume refused by the far end (run through
// with-bench.sh with baresip peer 102): SIPp calls us and transfers us with an
// in-dialog REFER, or refuses our resume.
#include <gtest/gtest.h>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

class Transferee : public RegisteredLine {
protected:
	// SIPp (as 105) running `args` against us in the background.
	void start_sipp(const std::string &args)
	{
		sipp_ = std::thread([this, args] {
			rc_ = run_command(bench("NORVO_BENCH_DIR") + "/sipp.sh --as 105 --timeout 40 " + args);
		});
	}
	int join_sipp()
	{
		if (sipp_.joinable())
			sipp_.join();
		return rc_;
	}
	void TearDown() override
	{
		join_sipp();
		RegisteredLine::TearDown();
	}
	// Answers the next incoming call; its id ("" when none came).
	std::string answer_incoming()
	{
		auto in = log().wait_kind(EV_CALL_INCOMING, 15s);
		if (!in)
			return {};
		EXPECT_EQ(norvo_sip_answer(in->call.c_str()), 0);
		return log().wait_kind(EV_CALL_ESTABLISHED, 10s, in->call) ? in->call : std::string{};
	}

	std::thread sipp_;
	int rc_ = -1;
};

// Blind: the REFER is accepted, the target (baresip 102) is called through
// the proxy with Referred-By, the transferor hears 100 then 200 in its
// NOTIFYs, and the old call ends.
TEST_F(Transferee, BlindReferCallsTheTargetAndEndsTheOldCall)
{
	Peer p102("102");
	start_sipp("uac_refer -s 100 -d 1000 --var 'REFER_TO=<sip:102@127.0.0.1>'");
	const std::string old = answer_incoming();
	ASSERT_FALSE(old.empty()) << describe(log().all());

	auto notice = log().wait_kind(EV_CALL_NOTICE, 10s, old);
	ASSERT_TRUE(notice) << describe(log().all());
	EXPECT_EQ(notice->extra, "transfer");
	EXPECT_EQ(notice->text, "sip:102@127.0.0.1");
	auto placed = log().wait([](const Event &e) {
		return e.kind == EV_CALL_OUTGOING && e.text == "sip:102@127.0.0.1";
	}, 10s);
	ASSERT_TRUE(placed) << describe(log().all());
	ASSERT_TRUE(p102.wait("CALL_ESTABLISHED", 15s));
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, old)) << describe(log().all());
	EXPECT_EQ(join_sipp(), 0);  // 202, NOTIFYs ending in 200, BYE
	EXPECT_FALSE(log().wait_kind(EV_CALL_CLOSED, 0ms, placed->call));
	norvo_sip_hangup(placed->call.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, placed->call));
}

// Attended: the Refer-To's Replaces reaches the target's INVITE unescaped.
TEST_F(Transferee, AttendedReferSendsReplacesToTheTarget)
{
	std::thread target;
	int rc_target = -1;
	target = std::thread([&rc_target] {
		rc_target = run_command(bench("NORVO_BENCH_DIR") + "/sipp.sh --as 104 --bind --timeout 40 "
				       "uas_replaces_target --var 'REPLACES_RE= *abc@host;to-tag=t1;from-tag=f1$' "
				       "--var HOLD_MS=1000");
	});
	ASSERT_EQ(run_command(bench("NORVO_BENCH_DIR") + "/bench.sh wait-registered 104 10"), 0);
	start_sipp("uac_refer -s 100 -d 1000 --var "
		   "'REFER_TO=<sip:104@127.0.0.1?Replaces=abc%40host%3Bto-tag%3Dt1%3Bfrom-tag%3Df1>'");
	const std::string old = answer_incoming();
	ASSERT_FALSE(old.empty()) << describe(log().all());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 15s, old)) << describe(log().all());
	EXPECT_EQ(join_sipp(), 0);
	target.join();
	EXPECT_EQ(rc_target, 0);
}

// A target outside the line's domain is refused with 403; the call goes on
// until the transferor hangs up, and nothing is dialled.
TEST_F(Transferee, ReferToAnotherDomainIsRefused)
{
	start_sipp("uac_refer_refused -s 100 -d 1000 --var 'REFER_TO=<sip:102@elsewhere.example>'");
	const std::string old = answer_incoming();
	ASSERT_FALSE(old.empty()) << describe(log().all());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 15s, old)) << describe(log().all());
	EXPECT_EQ(join_sipp(), 0);  // 403 to the REFER
	EXPECT_FALSE(log().wait_kind(EV_CALL_OUTGOING, 0ms)) << describe(log().all());
	EXPECT_FALSE(log().wait_kind(EV_CALL_NOTICE, 0ms)) << describe(log().all());
}

// The far end takes the hold but refuses the resume (488): the call stays
// held and the refusal is reported with its reason.
TEST_F(Transferee, RefusedResumeIsReportedAndTheCallStaysHeld)
{
	std::thread callee([this] {
		rc_ = run_command(bench("NORVO_BENCH_DIR") + "/sipp.sh --as 105 --bind --timeout 40 uas_resume_refused");
	});
	sipp_ = std::move(callee);
	ASSERT_EQ(run_command(bench("NORVO_BENCH_DIR") + "/bench.sh wait-registered 105 10"), 0);
	const std::string call = dial_established("105");
	ASSERT_FALSE(call.empty()) << describe(log().all());

	ASSERT_EQ(norvo_sip_set_hold(call.c_str(), 1), 0);
	ASSERT_EQ(norvo_sip_set_hold(call.c_str(), 0), 0);  // sent once the hold is answered
	auto refused = log().wait_kind(EV_CALL_NOTICE, 10s, call);
	ASSERT_TRUE(refused) << describe(log().all());
	EXPECT_EQ(refused->extra, "resume");
	EXPECT_EQ(refused->text, "488 Not Acceptable Here");
	EXPECT_FALSE(log().wait_kind(EV_CALL_CLOSED, 0ms, call));
	norvo_sip_hangup(call.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, call));
	EXPECT_EQ(join_sipp(), 0);
}

}  // namespace
