// Picking up a watched colleague's ringing call (run through with-bench.sh
// --presence, baresip 101 answering by hand): SIPp, as 105, calls 101; the
// lamp of 101 names the early dialog; our INVITE reaches SIPp's caller with
// a Replaces header naming that dialog, and the caller cancels 101's leg.
#include <gtest/gtest.h>

#include <thread>

#include "engine_harness.h"
#include "registered_line.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

constexpr const char *kCallId = "pickup-1@bench.test";
constexpr const char *kCallerTag = "caller1";

// One field of a lamp's extra ("ringing;uri=...;call-id=..."), "" when absent.
std::string lamp_field(const std::string &extra, const std::string &name)
{
	const std::string key = ";" + name + "=";
	const auto at = extra.find(key);
	if (at == std::string::npos)
		return {};
	const auto begin = at + key.size();
	return extra.substr(begin, extra.find(';', begin) - begin);
}

class Pickup : public RegisteredLine {
protected:
	// SIPp as 105 calling 101 and handing the replacing INVITE to `ooc`
	// (with its --var options); 105 is bound to it so the proxy routes the
	// INVITE sent to the caller's contact.
	void start_caller(const std::string &ooc)
	{
		caller_ = std::thread([this, ooc] {
			rc_ = run_command(bench("NORVO_BENCH_DIR") +
					  "/sipp.sh --as 105 --bind --timeout 40 uac_pickup -s 101 "
					  "-cid_str " + kCallId + " --var FROM_TAG=" + kCallerTag +
					  " --ooc " + ooc);
		});
	}
	int join_caller()
	{
		if (caller_.joinable())
			caller_.join();
		return rc_;
	}
	void TearDown() override
	{
		join_caller();
		RegisteredLine::TearDown();
	}
	// The ringing lamp of 101 once SIPp's call reaches it.
	std::optional<Event> ringing_lamp(Peer &p101, size_t mark)
	{
		EXPECT_EQ(run_command(bench("NORVO_BENCH_DIR") + "/bench.sh wait-registered 105 10"), 0);
		if (!p101.wait("CALL_INCOMING", 15s))
			return std::nullopt;
		return log().wait([](const Event &e) {
			return e.kind == EV_PRESENCE && e.text == "101" &&
			       e.extra.rfind("ringing;", 0) == 0;
		}, 5s, mark);
	}

	std::thread caller_;
	int rc_ = -1;
};

TEST_F(Pickup, RingingCallIsTakenAndTheColleaguesLegCancelled)
{
	Peer p101("101");
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_watch("101"), 0);
	ASSERT_TRUE(log().wait([](const Event &e) {
		return e.kind == EV_PRESENCE && e.text == "101" && e.extra == "available";
	}, 10s, mark)) << describe(log().all());

	// The Replaces SIPp requires: its own call and tag, 101's tag, early-only.
	start_caller(std::string("uas_pickup --var 'REPLACES_RE=^ *pickup-1@bench\\.test;to-tag=") +
		     kCallerTag + ";from-tag=[^;]+;early-only$'");
	const size_t ring_mark = log().size();
	auto ringing = ringing_lamp(p101, ring_mark);
	ASSERT_TRUE(ringing) << describe(log().all());
	EXPECT_EQ(lamp_field(ringing->extra, "call-id"), kCallId) << ringing->extra;
	EXPECT_EQ(lamp_field(ringing->extra, "remote-tag"), kCallerTag) << ringing->extra;
	const std::string colleague_tag = lamp_field(ringing->extra, "local-tag");
	ASSERT_FALSE(colleague_tag.empty()) << ringing->extra;

	const size_t pick_mark = log().size();
	ASSERT_EQ(norvo_sip_pickup("101"), 0);
	auto out = log().wait_kind(EV_CALL_OUTGOING, 10s);
	ASSERT_TRUE(out) << describe(log().all());
	EXPECT_TRUE(log().wait_kind(EV_CALL_ESTABLISHED, 15s, out->call)) << describe(log().all());
	// 101's tag as the lamp named it is the one our INVITE sent.
	const std::string sipp_log = bench("NORVO_BENCH_RUN") + "/sipp";
	EXPECT_EQ(run_command("grep -rqF -- 'from-tag=" + colleague_tag + ";early-only' " +
			      sipp_log + "/*.msg"), 0);

	// The caller cancels 101's ringing leg, and the lamp goes back.
	EXPECT_TRUE(p101.wait("CALL_CLOSED", 10s));
	EXPECT_TRUE(log().wait([](const Event &e) {
		return e.kind == EV_PRESENCE && e.text == "101" && e.extra == "available";
	}, 5s, pick_mark)) << describe(log().all());

	EXPECT_FALSE(log().wait_kind(EV_CALL_CLOSED, 0ms, out->call));
	norvo_sip_hangup(out->call.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, out->call));
	EXPECT_EQ(join_caller(), 0);
}

// The caller no longer knows the dialog (481): one French line says the
// pickup failed, and no call is left.
TEST_F(Pickup, RefusedPickupIsToldAndLeavesNoCall)
{
	Peer p101("101");
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_watch("101"), 0);
	start_caller("uas_pickup_refused");
	ASSERT_TRUE(ringing_lamp(p101, mark)) << describe(log().all());

	const size_t pick_mark = log().size();
	ASSERT_EQ(norvo_sip_pickup("101"), 0);
	auto out = log().wait_kind(EV_CALL_OUTGOING, 10s);
	ASSERT_TRUE(out) << describe(log().all());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, out->call)) << describe(log().all());
	EXPECT_EQ(join_caller(), 0);
	const std::vector<Event> events = log().all();
	size_t told = 0;
	for (size_t i = pick_mark; i < events.size(); ++i) {
		if (events[i].kind == EV_LOG && events[i].text.find("Interception") != std::string::npos)
			++told;
		EXPECT_NE(events[i].kind, EV_CALL_ESTABLISHED) << describe(events);
	}
	EXPECT_EQ(told, 1u) << describe(events);
}

}  // namespace
