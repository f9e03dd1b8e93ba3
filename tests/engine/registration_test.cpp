// Lines registering with the bench's Kamailio over TLS (run through
// tests/bench/with-bench.sh): HA1 digest, certificate checks, several lines,
// re-registration and the delayed stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine_harness.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

class Registration : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!on_bench()) {
			GTEST_SKIP() << "needs the SIP bench (tests/bench/with-bench.sh)";
		}
		log().clear();
	}
	static EventLog &log() { return EventLog::instance(); }

	std::optional<Event> wait_line(int kind, int line, std::chrono::milliseconds limit = 10s)
	{
		return log().wait([&](const Event &e) { return e.kind == kind && e.line == line; },
				  limit);
	}
};

TEST_F(Registration, RegistersWithTheStoredHa1Only)
{
	EngineRun run(bench_line("100"));
	auto ok = wait_line(EV_REGISTERED, 0);
	ASSERT_TRUE(ok) << describe(log().all());
	EXPECT_EQ(ok->text, "Connecté (TLS + SRTP)");
	// Kind 1 comes first (module reports aside).
	auto first = log().wait([](const Event &e) { return e.kind != EV_LOG; }, 0ms);
	ASSERT_TRUE(first);
	EXPECT_EQ(first->kind, EV_REGISTERING);
	EXPECT_EQ(first->text, "Connexion au serveur…");
	EXPECT_TRUE(registered_at_proxy("100"));
	EXPECT_FALSE(log().wait_kind(EV_REGISTER_FAILED, 0ms)) << describe(log().all());
}

TEST_F(Registration, WrongHa1IsReportedAsFailure)
{
	Line line = bench_line("100");
	line.ha1 = "00000000000000000000000000000000";
	EngineRun run(line);
	auto failed = wait_line(EV_REGISTER_FAILED, 0);
	ASSERT_TRUE(failed) << describe(log().all());
	EXPECT_EQ(failed->text, "401 Unauthorized");
	EXPECT_FALSE(log().wait_kind(EV_REGISTERED, 0ms));
	EXPECT_FALSE(registered_at_proxy("100"));
}

// Ports 5062-5064 present a certificate for another host, one from an
// unknown CA, and an expired one: no REGISTER may reach them.
TEST_F(Registration, ServerCertificateIsVerified)
{
	const struct { const char *env, *reason; } cases[] = {
		{"NORVO_BENCH_TLS_WRONG_HOST", "IP address mismatch"},
		{"NORVO_BENCH_TLS_UNKNOWN_CA", "unable to get local issuer certificate"},
		{"NORVO_BENCH_TLS_EXPIRED", "certificate has expired"},
	};
	for (const auto &c : cases) {
		log().clear();
		const std::string proxy = "sip:" + bench(c.env) + ";transport=tls";
		EngineRun run(bench_line("100", proxy));
		auto failed = wait_line(EV_REGISTER_FAILED, 0);
		ASSERT_TRUE(failed) << c.env << "\n" << describe(log().all());
		EXPECT_EQ(failed->text, std::string("Certificat du serveur refusé : ") + c.reason)
			<< c.env;
		EXPECT_FALSE(log().wait_kind(EV_REGISTERED, 0ms)) << c.env;
		EXPECT_FALSE(registered_at_proxy("100")) << c.env;
		EXPECT_TRUE(run.stop());
	}
}

TEST_F(Registration, FurtherLinesRegisterOnTheirOwnSlots)
{
	EngineRun run(bench_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0)) << describe(log().all());
	const Line l1 = bench_line("103");
	const Line l3 = bench_line("105");
	ASSERT_EQ(norvo_sip_add_line(1, l1.user.c_str(), l1.domain.c_str(), l1.ha1.c_str(),
				     l1.proxy.c_str(), l1.display_name.c_str()), 0);
	ASSERT_EQ(norvo_sip_add_line(3, l3.user.c_str(), l3.domain.c_str(), l3.ha1.c_str(),
				     l3.proxy.c_str(), ""), 0);
	// A slot above 3 is refused without a report.
	ASSERT_EQ(norvo_sip_add_line(4, l1.user.c_str(), l1.domain.c_str(), l1.ha1.c_str(),
				     l1.proxy.c_str(), ""), 0);
	ASSERT_TRUE(wait_line(EV_REGISTERED, 1)) << describe(log().all());
	ASSERT_TRUE(wait_line(EV_REGISTERED, 3)) << describe(log().all());
	EXPECT_TRUE(registered_at_proxy("103"));
	EXPECT_TRUE(registered_at_proxy("105"));
	for (const Event &e : log().all())
		EXPECT_LT(e.line, 4) << describe(log().all());

	// A bad line later on fails alone; the others stay registered.
	ASSERT_EQ(norvo_sip_add_line(2, "101", l1.domain.c_str(), "not-an-ha1",
				     l1.proxy.c_str(), ""), 0);
	auto bad = wait_line(EV_REGISTER_FAILED, 2);
	ASSERT_TRUE(bad);
	EXPECT_EQ(bad->text, "Compte SIP invalide");

	// CMD_REGISTER sends a new REGISTER on every line.
	const size_t mark = log().size();
	ASSERT_EQ(norvo_sip_register(), 0);
	for (int line : {0, 1, 3})
		EXPECT_TRUE(log().wait([&](const Event &e) {
			return e.kind == EV_REGISTERED && e.line == line;
		}, 10s, mark)) << "line " << line << "\n" << describe(log().all());
	EXPECT_TRUE(registered_at_proxy("100"));
}

// A proxy given by name is resolved through NORVO_DNS_SERVERS (here a stub
// answering "localhost"), and the certificate is checked against that name.
TEST_F(Registration, ProxyNameIsResolvedThroughTheConfiguredDnsServers)
{
	const std::string dns_log = bench("NORVO_BENCH_RUN") + "/dns-stub.log";
	Background dns("python3 " ENGINE_TEST_DIR "/dns_stub.py 5353 localhost > " + dns_log);
	ASSERT_TRUE(wait_until([&] { return read_text(dns_log).find("ready") == 0; }, 10s));
	setenv("NORVO_DNS_SERVERS", "127.0.0.1:5353", 1);
	EngineRun run(bench_line("100", "sip:localhost:5061;transport=tls"));
	auto ok = wait_line(EV_REGISTERED, 0);
	unsetenv("NORVO_DNS_SERVERS");
	ASSERT_TRUE(ok) << describe(log().all());
	EXPECT_NE(read_text(dns_log).find("localhost 1"), std::string::npos) << read_text(dns_log);
}

// The Kamailio binding of a user as kamcmd prints it ("" when none).
std::string binding_of(const std::string &user)
{
	std::string out;
	const std::string command = "kamcmd -s '" + bench("NORVO_BENCH_KAMAILIO_CTL") +
				    "' ul.lookup location s:" + user + " 2>/dev/null";
	if (FILE *p = popen(command.c_str(), "r")) {
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			out.append(buf, n);
		pclose(p);
	}
	return out;
}

// A stub DNS server on 127.0.0.1:5353 publishing `records` (dns_stub.py's
// arguments), named to the engine through NORVO_DNS_SERVERS.
struct StubDns {
	explicit StubDns(const std::string &records)
		: log(bench("NORVO_BENCH_RUN") + "/dns-stub.log"),
		  server("python3 " ENGINE_TEST_DIR "/dns_stub.py 5353 " + records + " > " + log)
	{
		ready = wait_until([&] { return read_text(log).find("ready") == 0; }, 10s);
		setenv("NORVO_DNS_SERVERS", "127.0.0.1:5353", 1);
	}
	~StubDns() { unsetenv("NORVO_DNS_SERVERS"); }
	std::string log;
	Background server;
	bool ready = false;
};

// A port written in the proxy URI is the one used: the registrar is reached
// on 443 (its binding names that socket), the name is asked for its A record
// only, and its certificate is checked against that name.
TEST_F(Registration, PortWrittenInTheProxyUriIsUsed)
{
	StubDns dns("localhost");
	ASSERT_TRUE(dns.ready);
	EngineRun run(bench_line("100", "sip:localhost:443;transport=tls"));
	auto ok = wait_line(EV_REGISTERED, 0);
	ASSERT_TRUE(ok) << describe(log().all());
	EXPECT_NE(binding_of("100").find("tls:127.0.0.1:443"), std::string::npos) << binding_of("100");
	EXPECT_EQ(read_text(dns.log).find("localhost 33"), std::string::npos) << read_text(dns.log);
	EXPECT_EQ(read_text(dns.log).find("_sips._tcp"), std::string::npos) << read_text(dns.log);
}

// A domain that publishes its TLS edges as SRV records only (no A record of
// its own): the first target by priority is down (nothing listens on
// 127.0.0.2), so the line registers through the second, on its SRV port,
// within one attempt; the certificate is checked against the domain's name.
TEST_F(Registration, SrvTargetsAreTriedInPriorityOrderPastADeadOne)
{
	StubDns dns("_sips._tcp.localhost=srv:10:5:5061:down.bench.test "
		    "_sips._tcp.localhost=srv:20:5:443:edge.bench.test "
		    "down.bench.test=127.0.0.2 edge.bench.test=127.0.0.1");
	ASSERT_TRUE(dns.ready);
	EngineRun run(bench_line("100", "sip:localhost;transport=tls"));
	auto ok = wait_line(EV_REGISTERED, 0, 20s);
	ASSERT_TRUE(ok) << describe(log().all()) << read_text(dns.log);
	EXPECT_FALSE(log().wait_kind(EV_REGISTER_FAILED, 0ms)) << describe(log().all());
	EXPECT_NE(binding_of("100").find("tls:127.0.0.1:443"), std::string::npos) << binding_of("100");
	const std::string asked = read_text(dns.log);
	EXPECT_LT(asked.find("_sips._tcp.localhost 33"), asked.find("down.bench.test 1")) << asked;
	EXPECT_LT(asked.find("down.bench.test 1"), asked.find("edge.bench.test 1")) << asked;
}

TEST_F(Registration, StopUnregistersThenTheLoopReturnsAbout800msLater)
{
	EngineRun run(bench_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0)) << describe(log().all());
	ASSERT_TRUE(registered_at_proxy("100"));

	const auto t0 = Clock::now();
	ASSERT_EQ(norvo_sip_stop(), 0);
	ASSERT_TRUE(wait_until([&] { return run.finished(); }, 10s));
	const auto took = run.finished_at() - t0;
	EXPECT_GE(took, 780ms);
	EXPECT_LT(took, 3s);
	EXPECT_EQ(run.result(), 0);
	EXPECT_FALSE(registered_at_proxy("100"));
	EXPECT_EQ(norvo_sip_dial("101"), -1);

	// A new engine may follow at once.
	log().clear();
	EngineRun again(bench_line("100"));
	EXPECT_TRUE(wait_line(EV_REGISTERED, 0)) << describe(log().all());
}

TEST_F(Registration, StartWhileTheEngineStopsWaitsForIt)
{
	auto first = std::make_unique<EngineRun>(bench_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0)) << describe(log().all());
	// While it runs, a second engine is refused at once.
	EXPECT_EQ(norvo_sip_run("ca", "100", "127.0.0.1", "x", "", ""), -1);

	ASSERT_EQ(norvo_sip_stop(), 0);
	log().clear();
	EngineRun second(bench_line("100"));
	auto ok = wait_line(EV_REGISTERED, 0);
	ASSERT_TRUE(ok) << describe(log().all());
	ASSERT_TRUE(first->finished());
	EXPECT_LT(first->finished_at(), log().all().front().at);
	EXPECT_EQ(first->result(), 0);
	EXPECT_TRUE(registered_at_proxy("100"));
}

}  // namespace
