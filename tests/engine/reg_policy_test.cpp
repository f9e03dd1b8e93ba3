// The registration's rules that need no network: the retry schedule with its
// spread, Retry-After, the keep-alive terms of a flow, which network changes
// concern a line, the expiry a registrar really granted (also when it
// rewrote our Contact), and the line's instance identifier.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "flow_policy.h"
#include "re_include.h"
#include "reg_policy.h"

using namespace vorovedu;

namespace {

// A SIP message decoded from text (freed with mem_deref).
struct sip_msg *decode(const std::string &text)
{
	struct mbuf *mb = mbuf_alloc(text.size());
	mbuf_write_str(mb, text.c_str());
	mb->pos = 0;
	struct sip_msg *msg = nullptr;
	EXPECT_EQ(sip_msg_decode(&msg, mb), 0) << text;
	mem_deref(mb);
	return msg;
}

std::string response(const std::string &headers)
{
	return "SIP/2.0 200 OK\r\nVia: SIP/2.0/TLS 192.0.2.10:5061;branch=z9hG4bK1\r\n"
	       "From: <sip:100@bench.test>;tag=a\r\nTo: <sip:100@bench.test>;tag=b\r\n"
	       "Call-ID: c1\r\nCSeq: 2 REGISTER\r\n" +
	       headers + "Content-Length: 0\r\n\r\n";
}

}  // namespace

TEST(RegPolicy, RetriesAfter5_10_20_40ThenEvery60sWithin20Percent)
{
	const struct { unsigned failures; double base; } steps[] = {
		{1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 60}, {6, 60}, {40, 60},
	};
	for (const auto &s : steps) {
		EXPECT_EQ(retry_delay_ms(s.failures, 0.5), uint64_t(s.base * 1000)) << s.failures;
		EXPECT_EQ(retry_delay_ms(s.failures, 0.0), uint64_t(s.base * 800)) << s.failures;
		EXPECT_NEAR(double(retry_delay_ms(s.failures, 0.999999)), s.base * 1200, 1) << s.failures;
	}
}

TEST(RegPolicy, RetryAfterIsTakenFromTheAnswer)
{
	struct sip_msg *none = decode(response(""));
	struct sip_msg *plain = decode(response("Retry-After: 120\r\n"));
	struct sip_msg *comment = decode(response("Retry-After: 18 (maintenance);duration=60\r\n"));
	struct sip_msg *huge = decode(response("Retry-After: 999999\r\n"));
	EXPECT_EQ(retry_after_s(none), 0u);
	EXPECT_EQ(retry_after_s(plain), 120u);
	EXPECT_EQ(retry_after_s(comment), 18u);
	EXPECT_EQ(retry_after_s(huge), 3600u);
	EXPECT_EQ(retry_after_s(nullptr), 0u);
	for (auto *m : {none, plain, comment, huge})
		mem_deref(m);
}

TEST(RegPolicy, GrantedExpiryIsOursEvenWhenTheRegistrarRewroteTheContact)
{
	const std::string inst = "urn:uuid:00000000-0000-3000-8000-000000000001";
	const struct { const char *headers; uint32_t granted; } cases[] = {
		// our own contact, by instance, among another device's binding
		{"Contact: <sip:100@198.51.100.7:5061;transport=tls>;expires=3000\r\n"
		 "Contact: <sip:100@192.0.2.10:40000;transport=tls>;expires=120;"
		 "+sip.instance=\"<urn:uuid:00000000-0000-3000-8000-000000000001>\"\r\n", 120},
		// rewritten by the registrar (other host and port, no instance)
		{"Contact: <sip:100@203.0.113.5:5099>;expires=90\r\n", 90},
		// no expires on the contact: the Expires header
		{"Contact: <sip:100@192.0.2.10:40000;transport=tls>\r\nExpires: 240\r\n", 240},
		// nothing: what was asked
		{"", 300},
	};
	for (const auto &c : cases) {
		struct sip_msg *m = decode(response(c.headers));
		EXPECT_EQ(granted_expiry(m, "100", inst, 300), c.granted) << c.headers;
		mem_deref(m);
	}
}

TEST(RegPolicy, InstanceIsStablePerMachineAndLine)
{
	const std::string a = instance_urn("0123456789abcdef", "sip:100@bench.test");
	EXPECT_EQ(a, instance_urn("0123456789abcdef", "sip:100@bench.test"));
	EXPECT_NE(a, instance_urn("0123456789abcdef", "sip:101@bench.test"));
	EXPECT_NE(a, instance_urn("fedcba9876543210", "sip:100@bench.test"));
	ASSERT_EQ(a.size(), 9u + 36u) << a;
	EXPECT_EQ(a.rfind("urn:uuid:", 0), 0u);
	EXPECT_EQ(a[9 + 14], '3') << a;  // name-based version
	EXPECT_FALSE(machine_id().empty());
}


// Keep-alives follow the registrar's Flow-Timer when it gives one, never
// less often; pongs are supervised only when it requires outbound.
TEST(FlowPolicy, KeepAlivePeriodAndPongSupervisionFollowTheRegistrar)
{
	const struct {
		const char *headers;
		bool outbound;
		uint32_t interval;
	} cases[] = {
		{"", false, 25},
		{"Require: outbound\r\n", true, 25},
		{"Require: outbound\r\nFlow-Timer: 15\r\n", true, 15},
		{"Require: outbound\r\nFlow-Timer: 120\r\n", true, 25},
		{"Require: outbound\r\nFlow-Timer: 2\r\n", true, 5},
		{"Require: path, outbound\r\nFlow-Timer: 20\r\n", true, 20},
		{"Supported: outbound\r\nFlow-Timer: 10\r\n", false, 10},
	};
	for (const auto &c : cases) {
		struct sip_msg *msg = decode(response(c.headers));
		ASSERT_NE(msg, nullptr);
		const FlowTerms t = flow_terms(msg);
		EXPECT_EQ(t.outbound, c.outbound) << c.headers;
		EXPECT_EQ(t.interval_s, c.interval) << c.headers;
		mem_deref(msg);
	}
}

// A network change re-registers a line only when its flow cannot stay.
TEST(FlowPolicy, OnlyAChangeOfTheLinesOwnFlowReregisters)
{
	const struct {
		FlowState s;
		bool matters;
	} cases[] = {
		{{true, 0, true, true}, false},              // unrelated address or route
		{{true, 0, false, true}, true},              // another source address
		{{true, ENETUNREACH, false, true}, true},    // no route any more
		{{true, 0, true, false}, true},              // its interface went down
		{{false, 0, true, true}, true},              // no binding: try now
	};
	for (const auto &c : cases)
		EXPECT_EQ(network_change_matters(c.s), c.matters)
			<< c.s.registered << c.s.route_err << c.s.same_source << c.s.interface_up;
}

// A dialog's Contact names the outbound flow with ";ob"; without outbound,
// or before the flow's address is known, the stack writes it from the user.
TEST(FlowPolicy, DialogContactMarksAnOutboundFlow)
{
	struct sa flow, unset;
	ASSERT_EQ(sa_set_str(&flow, "192.0.2.10", 40123), 0);
	sa_init(&unset, AF_INET);
	const struct {
		const struct sa *addr;
		bool outbound;
		const char *contact;
	} cases[] = {
		{&flow, true, "sip:100@192.0.2.10:40123;transport=tls;ob"},
		{&flow, false, "100"},
		{&unset, true, "100"},
		{nullptr, true, "100"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dialog_contact("100", c.addr, c.outbound), c.contact);
}
