// A line that survives the network: the registrar stopped, restarted and
// frozen, the phone's address moved, no route at start, resume from sleep,
// keep-alives on an idle flow and the system's own DNS. Run through
// tests/bench/with-bench.sh --net: the phone reaches the registrar at
// 192.0.2.1 from its own address on a veth interface, inside the private
// namespace. Each test prints the recovery time it measured.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <poll.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine_harness.h"
#include "registrar_relay.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

// A shell command's standard output.
std::string output_of(const std::string &command)
{
	std::string out;
	if (FILE *p = popen(command.c_str(), "r")) {
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			out.append(buf, n);
		pclose(p);
	}
	return out;
}

double seconds_since(Clock::time_point t0)
{
	return std::chrono::duration<double>(Clock::now() - t0).count();
}

class Network : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!on_bench() || bench("NORVO_BENCH_NET_PROXY").empty()) {
			GTEST_SKIP() << "needs the SIP bench with --net (tests/bench/with-bench.sh --net)";
		}
		log().clear();
	}
	static EventLog &log() { return EventLog::instance(); }

	static int bench_sh(const std::string &args)
	{
		return run_command(bench("NORVO_BENCH_DIR") + "/bench.sh " + args);
	}
	static Line net_line(const std::string &user)
	{
		return bench_line(user, bench("NORVO_BENCH_NET_PROXY"));
	}
	static std::string location(const std::string &user)
	{
		return output_of("kamcmd -s '" + bench("NORVO_BENCH_KAMAILIO_CTL") +
				 "' ul.lookup location s:" + user + " 2>/dev/null");
	}
	// The first event of `kind` on `line` from index `from`.
	std::optional<Event> wait_line(int kind, int line, std::chrono::milliseconds limit,
				       size_t from)
	{
		return log().wait([&](const Event &e) { return e.kind == kind && e.line == line; },
				  limit, from);
	}
	// Watches what the registrar's end of the phone's flow receives for
	// `seconds`: the gaps between growths of its byte count (each ping is 4
	// bytes), as text, and the longest one (the tail included).
	std::string keepalive_gaps(double seconds, double *longest)
	{
		const std::string filter = "ss -Htin state established 'src " +
					   bench("NORVO_BENCH_NET_REGISTRAR") + ":5061 and dst " +
					   bench("NORVO_BENCH_NET_ADDR") + "'";
		auto received = [&]() -> long {
			const std::string out = output_of(filter);
			const size_t at = out.find("bytes_received:");
			return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 15);
		};
		long last = received();
		EXPECT_GE(last, 0) << output_of("ss -Htin state established");
		auto last_change = Clock::now();
		const auto t0 = last_change;
		std::ostringstream gaps;
		*longest = 0;
		while (seconds_since(t0) < seconds) {
			wait_until([&] { return received() != last; }, 1s);
			const long now = received();
			if (now != last && now >= 0) {
				gaps << seconds_since(last_change) << " ";
				last = now;
				last_change = Clock::now();
			}
			*longest = std::max(*longest, seconds_since(last_change));
		}
		report("longest gap between keep-alives", *longest);
		std::cout << "[ figure ] gaps: " << gaps.str() << std::endl;
		return gaps.str();
	}
	void report(const char *what, double seconds)
	{
		std::cout << "[ figure ] " << what << ": " << seconds << " s" << std::endl;
		RecordProperty(what, std::to_string(seconds));
	}
};

// The registrar goes away (the flow closes) and comes back: the line says it
// is reconnecting, fails while the registrar is down, and is back soon after.
TEST_F(Network, LineIsBackSoonAfterTheRegistrarRestarts)
{
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());

	const size_t down = log().size();
	const auto stopped = Clock::now();
	ASSERT_EQ(bench_sh("registrar-stop"), 0);
	auto noticed = wait_line(EV_REGISTERING, 0, 30s, down);
	ASSERT_TRUE(noticed) << describe(log().all());
	EXPECT_EQ(noticed->text, "Connexion au serveur…");
	report("registrar stopped -> kind 1", std::chrono::duration<double>(noticed->at - stopped).count());
	// A failed attempt while it is down, then a little more outage.
	ASSERT_TRUE(wait_line(EV_REGISTER_FAILED, 0, 30s, down)) << describe(log().all());
	wait_until([] { return false; }, 8s);

	const size_t up = log().size();
	ASSERT_EQ(bench_sh("registrar-start"), 0);
	const auto started = Clock::now();
	auto back = wait_line(EV_REGISTERED, 0, 60s, up);
	ASSERT_TRUE(back) << describe(log().all());
	const double took = std::chrono::duration<double>(back->at - started).count();
	report("registrar started -> registered", took);
	EXPECT_LE(took, 40.0);
	EXPECT_TRUE(registered_at_proxy("100"));
}

// A frozen registrar keeps the connection open and silent: the keep-alive
// notices, and once it thaws an incoming call reaches the phone.
TEST_F(Network, FrozenRegistrarIsNoticedAndCallsArriveAfterItThaws)
{
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	Peer peer("101");

	const size_t mark = log().size();
	const auto frozen = Clock::now();
	ASSERT_EQ(bench_sh("registrar-freeze"), 0);
	auto noticed = wait_line(EV_REGISTERING, 0, 70s, mark);
	if (!noticed || seconds_since(frozen) < 40.0) {
		// the freeze lasts 40 s whatever happens
		wait_until([&] { return seconds_since(frozen) >= 40.0; }, 45s);
	}
	ASSERT_EQ(bench_sh("registrar-thaw"), 0);
	const auto thawed = Clock::now();
	ASSERT_TRUE(noticed) << describe(log().all());
	const double notice = std::chrono::duration<double>(noticed->at - frozen).count();
	report("registrar frozen -> kind 1", notice);
	EXPECT_LE(notice, 60.0);

	// Registered again (the attempt made while frozen may complete late),
	// then a call from the far end arrives.
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 30s, mark)) << describe(log().all());
	ASSERT_TRUE(wait_until([] { return registered_at_proxy("100"); }, 10s));
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 30s);
	ASSERT_TRUE(in) << describe(log().all());
	const double took = std::chrono::duration<double>(in->at - thawed).count();
	report("registrar thawed -> incoming call", took);
	EXPECT_LE(took, 30.0);
	peer.hangup_all();
}

// The phone's address moves: it registers again from the new one, and calls
// in both directions carry audio, with the new address in the SDP.
TEST_F(Network, MovedAddressReregistersAndCallsUseIt)
{
	if (bench("NORVO_BENCH_PULSE_SINK").empty()) {
		GTEST_SKIP() << "needs the bench's PulseAudio";
	}
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	ASSERT_NE(location("100").find("@" + bench("NORVO_BENCH_NET_ADDR") + ":"), std::string::npos)
		<< location("100");

	const std::string moved = "192.0.2.20";
	const size_t mark = log().size();
	ASSERT_EQ(bench_sh("net-move " + moved), 0);
	const auto t0 = Clock::now();
	auto again = wait_line(EV_REGISTERED, 0, 40s, mark);
	ASSERT_TRUE(again) << describe(log().all());
	ASSERT_TRUE(wait_until([&] {
		return location("100").find("@" + moved + ":") != std::string::npos;
	}, 10s)) << location("100");
	const double took = std::chrono::duration<double>(again->at - t0).count();
	report("address moved -> registered from the new address", took);
	EXPECT_LE(took, 30.0);

	// Incoming.
	Peer peer("101");
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 15s);
	ASSERT_TRUE(in) << describe(log().all());
	ASSERT_EQ(norvo_sip_answer(in->call.c_str()), 0);
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED", 15s));
	EXPECT_TRUE(log().wait_kind(EV_MEDIA_ENCRYPTED, 10s, in->call));
	peer.cmd("hangup");
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 15s, in->call));
	ASSERT_TRUE(peer.wait("CALL_CLOSED", 10s));

	// Outgoing, with a tone each way.
	const std::string run_dir = bench("NORVO_BENCH_RUN");
	const std::string bench_dir = bench("NORVO_BENCH_DIR");
	MicTone mic;
	ASSERT_TRUE(mic.ok());
	const size_t out_mark = log().size();
	ASSERT_EQ(norvo_sip_dial("101"), 0);
	auto out = log().wait([](const Event &e) { return e.kind == EV_CALL_OUTGOING; }, 10s, out_mark);
	ASSERT_TRUE(out) << describe(log().all());
	ASSERT_TRUE(log().wait([&](const Event &e) {
		return e.kind == EV_CALL_ESTABLISHED && e.call == out->call;
	}, 20s, out_mark)) << describe(log().all());
	const std::string rec = run_dir + "/moved-speaker.wav";
	EXPECT_TRUE(record_speaker(rec, 3, 20s));
	norvo_sip_hangup(out->call.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 10s, out->call));
	EXPECT_EQ(run_command("python3 " + bench_dir + "/wavtone.py " + rec +
			      " --expect 1000 --min-rms 300"), 0) << "the peer's tone was not played";
	EXPECT_TRUE(peer_heard("101", 440)) << "our tone did not reach the peer";

	// What the phone sent names the new address, never the old one.
	const std::string dump = output_of("cat " + bench("NORVO_BENCH_SIPDUMP") + "/*.data 2>/dev/null");
	EXPECT_NE(dump.find("c=IN IP4 " + moved), std::string::npos);
	EXPECT_EQ(dump.find("c=IN IP4 " + bench("NORVO_BENCH_NET_ADDR") + "\r"), std::string::npos);
}

// Started before the network: the line registers once a route exists.
TEST_F(Network, LineRegistersOnceARouteAppears)
{
	ASSERT_EQ(bench_sh("net-down"), 0);
	EngineRun run(net_line("100"));
	auto failed = wait_line(EV_REGISTER_FAILED, 0, 15s, 0);
	ASSERT_TRUE(failed) << describe(log().all());
	EXPECT_EQ(failed->text, "Réseau inaccessible");

	const size_t mark = log().size();
	ASSERT_EQ(bench_sh("net-up"), 0);
	const auto t0 = Clock::now();
	auto ok = wait_line(EV_REGISTERED, 0, 30s, mark);
	ASSERT_TRUE(ok) << describe(log().all());
	const double took = std::chrono::duration<double>(ok->at - t0).count();
	report("route added -> registered", took);
	EXPECT_LE(took, 10.0);
	EXPECT_NE(location("100").find("@" + bench("NORVO_BENCH_NET_ADDR") + ":"), std::string::npos)
		<< location("100");
}

// A delay inhibitor the stand-in handed out: the phone holds the write end
// of a pipe whose read end the stand-in keeps, which reports a hang-up once
// the phone (the only other holder) closes it.
struct Inhibitor {
	std::string what, who, why, mode;
	int watch = -1;
	bool released() const
	{
		pollfd p{watch, POLLIN, 0};
		return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
	}
};

// A private system bus stands in for the real one; the test plays logind:
// it sends PrepareForSleep and answers Inhibit from a thread of its own.
class SystemBus {
public:
	SystemBus()
	{
		dbus_threads_init_default();
		dir_ = bench("NORVO_BENCH_RUN") + "/sysbus";
		run_command("mkdir -p " + dir_);
		address_ = "unix:path=" + dir_ + "/socket";
		std::ofstream(dir_ + "/bus.conf")
			<< "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
			   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
			   "<busconfig><type>system</type><listen>" << address_ << "</listen>"
			   "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
			   "<allow own=\"*\"/><allow send_type=\"method_call\"/>"
			   "<allow send_type=\"signal\"/><allow send_requested_reply=\"true\"/>"
			   "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
			   "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>"
			   "<allow receive_requested_reply=\"true\"/></policy></busconfig>\n";
		daemon_ = std::make_unique<Background>("dbus-daemon --nofork --nopidfile --config-file=" +
						       dir_ + "/bus.conf");
		ready_ = wait_until([&] { return connect(); }, 10s);
	}
	~SystemBus()
	{
		done_ = true;
		if (server_.joinable())
			server_.join();
		for (const Inhibitor &i : inhibitors_)
			close(i.watch);
		if (conn_) {
			dbus_connection_close(conn_);
			dbus_connection_unref(conn_);
		}
	}
	bool ready() const { return ready_; }
	const std::string &address() const { return address_; }

	bool own_logind()
	{
		const bool owned = dbus_bus_request_name(conn_, "org.freedesktop.login1",
							 DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
				   DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
		if (owned)
			server_ = std::thread([this] { serve(); });
		return owned;
	}
	// The inhibitors handed out so far, oldest first.
	std::vector<Inhibitor> inhibitors()
	{
		std::lock_guard lock(mutex_);
		return inhibitors_;
	}
	void prepare_for_sleep(bool sleeping)
	{
		DBusMessage *m = dbus_message_new_signal("/org/freedesktop/login1",
							 "org.freedesktop.login1.Manager",
							 "PrepareForSleep");
		dbus_bool_t v = sleeping;
		dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &v, DBUS_TYPE_INVALID);
		dbus_connection_send(conn_, m, nullptr);
		dbus_connection_flush(conn_);
		dbus_message_unref(m);
	}

private:
	void serve()
	{
		while (!done_ && dbus_connection_read_write(conn_, 100)) {
			while (DBusMessage *m = dbus_connection_pop_message(conn_)) {
				if (dbus_message_is_method_call(m, "org.freedesktop.login1.Manager",
								"Inhibit"))
					answer_inhibit(m);
				dbus_message_unref(m);
			}
		}
	}
	void answer_inhibit(DBusMessage *call)
	{
		Inhibitor i;
		const char *what = "", *who = "", *why = "", *mode = "";
		dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
				      DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
				      DBUS_TYPE_INVALID);
		i.what = what, i.who = who, i.why = why, i.mode = mode;
		int ends[2];
		if (pipe2(ends, O_CLOEXEC) != 0)
			return;
		i.watch = ends[0];
		DBusMessage *reply = dbus_message_new_method_return(call);
		dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
		close(ends[1]);  // the message holds its own copy
		dbus_connection_send(conn_, reply, nullptr);
		dbus_connection_flush(conn_);
		dbus_message_unref(reply);
		std::lock_guard lock(mutex_);
		inhibitors_.push_back(i);
	}

	bool connect()
	{
		DBusError err;
		dbus_error_init(&err);
		conn_ = dbus_connection_open_private(address_.c_str(), &err);
		dbus_error_free(&err);
		if (!conn_)
			return false;
		dbus_connection_set_exit_on_disconnect(conn_, FALSE);
		if (!dbus_bus_register(conn_, nullptr)) {
			dbus_connection_close(conn_);
			dbus_connection_unref(conn_);
			conn_ = nullptr;
			return false;
		}
		return true;
	}
	std::string dir_, address_;
	std::unique_ptr<Background> daemon_;
	DBusConnection *conn_ = nullptr;
	bool ready_ = false;
	std::atomic<bool> done_{false};
	std::thread server_;
	std::mutex mutex_;
	std::vector<Inhibitor> inhibitors_;
};

// logind's PrepareForSleep(false): every line registers again at once, over
// a new connection.
TEST_F(Network, EveryLineReregistersOnResume)
{
	SystemBus bus;
	ASSERT_TRUE(bus.ready());
	ASSERT_TRUE(bus.own_logind());
	setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	const Line l1 = net_line("103");
	ASSERT_EQ(norvo_sip_add_line(1, l1.user.c_str(), l1.domain.c_str(), l1.ha1.c_str(),
				     l1.proxy.c_str(), ""), 0);
	ASSERT_TRUE(wait_line(EV_REGISTERED, 1, 15s, 0)) << describe(log().all());
	const std::string before = location("100");

	bus.prepare_for_sleep(true);  // the lines un-register, then come back below
	const size_t mark = log().size();
	bus.prepare_for_sleep(false);
	const auto t0 = Clock::now();
	for (int line : {0, 1}) {
		auto again = wait_line(EV_REGISTERED, line, 20s, mark);
		ASSERT_TRUE(again) << "line " << line << "\n" << describe(log().all());
		EXPECT_TRUE(wait_line(EV_REGISTERING, line, 0s, mark));
		const double took = std::chrono::duration<double>(again->at - t0).count();
		report(line ? "resume -> line 2 registered" : "resume -> line 1 registered", took);
		EXPECT_LE(took, 5.0);
	}
	unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
	// A new connection means a new contact (the transport's new port).
	EXPECT_TRUE(wait_until([&] { return location("100") != before; }, 5s)) << before;
}

// While a line is registered the phone holds a delay inhibitor. Before the
// machine sleeps its call ends with a BYE and the line un-registers, and only
// then is the inhibitor released; after the wake-up the line registers again
// and a new inhibitor is taken.
TEST_F(Network, SleepEndsCallsAndUnregistersBeforeReleasingTheInhibitor)
{
	SystemBus bus;
	ASSERT_TRUE(bus.ready());
	ASSERT_TRUE(bus.own_logind());
	setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	unsetenv("DBUS_SYSTEM_BUS_ADDRESS");  // read by the engine as it started
	ASSERT_TRUE(wait_until([&] { return bus.inhibitors().size() == 1; }, 5s))
		<< "no Inhibit call reached logind";
	const Inhibitor first = bus.inhibitors()[0];
	EXPECT_EQ(first.what, "sleep");
	EXPECT_EQ(first.mode, "delay");
	EXPECT_EQ(first.who, "Norvo Télécom");
	EXPECT_FALSE(first.released());

	Peer peer("101");
	const size_t dialed = log().size();
	ASSERT_EQ(norvo_sip_dial("101"), 0);
	auto call = log().wait([](const Event &e) { return e.kind == EV_CALL_ESTABLISHED; }, 20s,
			       dialed);
	ASSERT_TRUE(call) << describe(log().all());
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED", 10s));
	ASSERT_TRUE(registered_at_proxy("100"));
	EXPECT_FALSE(first.released());

	const auto t0 = Clock::now();
	bus.prepare_for_sleep(true);
	ASSERT_TRUE(wait_until([&] { return first.released(); }, 6s)) << describe(log().all());
	report("going to sleep -> inhibitor released", seconds_since(t0));
	// By then the far end had its BYE and the registrar forgot the line.
	auto closed = log().wait_kind(EV_CALL_CLOSED, 0s, call->call);
	ASSERT_TRUE(closed) << describe(log().all());
	report("going to sleep -> call closed",
	       std::chrono::duration<double>(closed->at - t0).count());
	EXPECT_TRUE(peer.wait("CALL_CLOSED", 0s));
	EXPECT_FALSE(registered_at_proxy("100"));

	const size_t mark = log().size();
	bus.prepare_for_sleep(false);
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 20s, mark)) << describe(log().all());
	ASSERT_TRUE(wait_until([&] { return bus.inhibitors().size() == 2; }, 5s));
	const Inhibitor second = bus.inhibitors()[1];
	EXPECT_FALSE(second.released());
	EXPECT_TRUE(wait_until([] { return registered_at_proxy("100"); }, 5s));

	// Asleep again at once: that wake-up is not taken for the previous one.
	bus.prepare_for_sleep(true);
	ASSERT_TRUE(wait_until([&] { return second.released(); }, 6s)) << describe(log().all());
	const size_t woken = log().size();
	bus.prepare_for_sleep(false);
	EXPECT_TRUE(wait_line(EV_REGISTERED, 0, 20s, woken)) << describe(log().all());
}

// The server end of the phone's connection receives 4 bytes (CRLF CRLF) per
// ping: its byte count grows at least every 30 s while nothing else is sent,
// and every ping is answered (no reconnection).
TEST_F(Network, IdleFlowCarriesKeepAlivesAtLeastEvery30s)
{
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	const size_t mark = log().size();
	double longest = 0;
	const std::string text = keepalive_gaps(70.0, &longest);
	EXPECT_GE(std::count(text.begin(), text.end(), ' '), 2) << text;
	EXPECT_LE(longest, 31.0) << text;
	EXPECT_FALSE(log().wait([](const Event &e) {
		return e.kind == EV_REGISTERING || e.kind == EV_REGISTER_FAILED;
	}, 0s, mark)) << describe(log().all());
}

// A registrar that requires outbound with a Flow-Timer of 12 s (the bench's
// --outbound 12): keep-alives come at least that often although the stack's
// own supervision would wait longer, every pong arrives (no reconnection),
// and the Contact of a call's dialog carries ";ob" so the far end's
// in-dialog requests (here its BYE) come back over the flow.
TEST_F(Network, OutboundFlowFollowsTheFlowTimerAndDialogsComeBackOverIt)
{
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	const size_t mark = log().size();
	double longest = 0;
	const std::string gaps = keepalive_gaps(40.0, &longest);
	EXPECT_LE(longest, 12.5) << gaps;
	EXPECT_FALSE(log().wait([](const Event &e) {
		return e.kind == EV_REGISTERING || e.kind == EV_REGISTER_FAILED;
	}, 0s, mark)) << describe(log().all());

	Peer peer("101");
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 15s);
	ASSERT_TRUE(in) << describe(log().all());
	ASSERT_EQ(norvo_sip_answer(in->call.c_str()), 0);
	ASSERT_TRUE(peer.wait("CALL_ESTABLISHED", 15s));
	peer.cmd("hangup");
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 15s, in->call)) << describe(log().all());
	const std::string dump = output_of("cat " + bench("NORVO_BENCH_SIPDUMP") + "/*.data 2>/dev/null");
	// The REGISTER's Contact has no ";ob": only the dialog's can match.
	const std::string ob = "Contact: <sip:100@" + bench("NORVO_BENCH_NET_ADDR") + ":";
	bool marked = false;
	for (size_t at = dump.find(ob); at != std::string::npos && !marked; at = dump.find(ob, at + 1))
		marked = dump.compare(dump.find('>', at) - 3, 3, ";ob") == 0;
	EXPECT_TRUE(marked) << dump;
}

// With no NORVO_DNS_SERVERS, the proxy's name is asked of the resolver that
// /etc/resolv.conf names (here a private one, in a mount namespace of this
// test process only).
TEST_F(Network, ProxyNameResolvesThroughTheSystemResolver)
{
	const std::string run_dir = bench("NORVO_BENCH_RUN");
	const std::string conf = run_dir + "/resolv.conf";
	std::ofstream(conf) << "# private resolver of the test\nnameserver 127.0.0.53\n";
	ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "unshare: " << std::strerror(errno);
	ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
	ASSERT_EQ(mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
		<< std::strerror(errno);

	const std::string dns_log = run_dir + "/system-dns.log";
	Background dns("python3 " ENGINE_TEST_DIR "/dns_stub.py 127.0.0.53:53 localhost > " + dns_log);
	ASSERT_TRUE(wait_until([&] { return read_text(dns_log).find("ready") == 0; }, 10s));
	unsetenv("NORVO_DNS_SERVERS");
	EngineRun run(bench_line("100", "sip:localhost:5061;transport=tls"));
	auto ok = wait_line(EV_REGISTERED, 0, 20s, 0);
	ASSERT_TRUE(ok) << describe(log().all());
	EXPECT_NE(read_text(dns_log).find("localhost 1"), std::string::npos) << read_text(dns_log);
}

}  // namespace

namespace {

// Whether the engine reported a new registration attempt from index `from`.
bool reregistered_since(size_t from)
{
	return EventLog::instance()
		.wait([](const Event &e) { return e.kind == EV_REGISTERING; }, 0s, from)
		.has_value();
}

}  // namespace

// A Wi-Fi scan, a VPN or a container network: addresses and routes that do
// not lead to the proxy come and go; the line sends no REGISTER.
TEST_F(Network, UnrelatedAddressesAndRoutesDoNotReregister)
{
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	const size_t mark = log().size();
	ASSERT_EQ(run_command("ip link add norvo-other type veth peer name norvo-peer && ip link set norvo-other up && ip link set norvo-peer up"), 0);
	for (int i = 0; i < 10; ++i) {
		ASSERT_EQ(run_command("ip addr add 198.51.100.7/24 dev norvo-other && "
				      "ip route add 203.0.113.0/24 dev norvo-other"), 0);
		// Each change is given time to settle and be acted on: a fault shows
		// as a registration attempt within it.
		EXPECT_FALSE(wait_until([&] { return reregistered_since(mark); }, 1500ms));
		ASSERT_EQ(run_command("ip route del 203.0.113.0/24 dev norvo-other && "
				      "ip addr del 198.51.100.7/24 dev norvo-other"), 0);
		EXPECT_FALSE(wait_until([&] { return reregistered_since(mark); }, 1500ms));
	}
	ASSERT_EQ(run_command("ip link del norvo-other"), 0);
	EXPECT_FALSE(reregistered_since(mark)) << describe(log().all());
	EXPECT_TRUE(registered_at_proxy("100"));
}

// Re-registrations in quick succession (a registrar that challenges every
// new registration): the removal of each replaced binding never removes the
// binding that replaces it.
TEST_F(Network, QuickReregistrationsKeepTheBinding)
{
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	for (int round = 0; round < 3; ++round) {
		ASSERT_EQ(norvo_sip_register(), 0);
		wait_until([] { return false; }, 100ms);  // the scenario's gap
		const size_t second = log().size();
		ASSERT_EQ(norvo_sip_register(), 0);
		ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 20s, second)) << describe(log().all());
		// Whatever still runs from the replaced registrations has ended.
		EXPECT_FALSE(wait_until([] { return !registered_at_proxy("100"); }, 3s))
			<< "round " << round << ": binding lost\n" << location("100");
	}
}

// Resume from sleep during an incoming call while the address stays: the
// call goes on over the connection its dialog uses, the registrar then drops
// that connection, the call is ended, and the line is back for a new call.
// Run by the sanitizer build too: ending the session must touch nothing freed.
TEST_F(Network, ResumeDuringACallLeavesTheCallsConnectionToIt)
{
	SystemBus bus;
	ASSERT_TRUE(bus.ready());
	ASSERT_TRUE(bus.own_logind());
	setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
	EngineRun run(net_line("100"));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	Peer peer("101");
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 15s);
	ASSERT_TRUE(in) << describe(log().all());
	ASSERT_EQ(norvo_sip_answer(in->call.c_str()), 0);
	ASSERT_TRUE(log().wait_kind(EV_CALL_ESTABLISHED, 15s, in->call)) << describe(log().all());

	const size_t mark = log().size();
	bus.prepare_for_sleep(false);
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 20s, mark)) << describe(log().all());
	unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
	EXPECT_FALSE(log().wait_kind(EV_CALL_CLOSED, 1s, in->call)) << describe(log().all());

	const size_t down = log().size();
	ASSERT_EQ(bench_sh("registrar-stop"), 0);
	ASSERT_TRUE(wait_line(EV_REGISTERING, 0, 30s, down)) << describe(log().all());
	norvo_sip_hangup(in->call.c_str());
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 15s, in->call)) << describe(log().all());
	peer.hangup_all();

	const size_t up = log().size();
	ASSERT_EQ(bench_sh("registrar-start"), 0);
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 60s, up)) << describe(log().all());
	ASSERT_TRUE(wait_until([] { return registered_at_proxy("100"); }, 10s));
	const size_t again = log().size();
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto second = log().wait([](const Event &e) { return e.kind == EV_CALL_INCOMING; },
				 30s, again);
	ASSERT_TRUE(second) << describe(log().all());
	norvo_sip_hangup(second->call.c_str());
	EXPECT_TRUE(log().wait_kind(EV_CALL_CLOSED, 15s, second->call));
	peer.hangup_all();
}

// The same through a relay that then drops only the connection the call's
// dialog keeps, just as the phone hangs up (its BYE on the way): the call
// ends, the line registers again, and under the sanitizer build nothing
// freed is touched.
TEST_F(Network, OldConnectionDroppedWhileTheCallEndsAfterResume)
{
	RelayRun relay("resume-relay", "");
	ASSERT_TRUE(relay.ready());
	SystemBus bus;
	ASSERT_TRUE(bus.ready());
	ASSERT_TRUE(bus.own_logind());
	setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
	EngineRun run(bench_line("100", RelayRun::proxy()));
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 15s, 0)) << describe(log().all());
	Peer peer("101");
	peer.cmd("dial", "sip:100@127.0.0.1");
	auto in = log().wait_kind(EV_CALL_INCOMING, 15s);
	ASSERT_TRUE(in) << describe(log().all());
	ASSERT_EQ(norvo_sip_answer(in->call.c_str()), 0);
	ASSERT_TRUE(log().wait_kind(EV_CALL_ESTABLISHED, 15s, in->call)) << describe(log().all());

	const size_t mark = log().size();
	bus.prepare_for_sleep(false);
	ASSERT_TRUE(wait_line(EV_REGISTERED, 0, 20s, mark)) << describe(log().all());
	unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
	EXPECT_FALSE(log().wait_kind(EV_CALL_CLOSED, 1s, in->call)) << describe(log().all());

	norvo_sip_hangup(in->call.c_str());
	relay.drop(1);
	ASSERT_TRUE(wait_until([&] { return relay.has("dropped 1"); }, 5s)) << relay.text();
	ASSERT_TRUE(log().wait_kind(EV_CALL_CLOSED, 40s, in->call)) << describe(log().all());
	peer.hangup_all();
	EXPECT_TRUE(wait_until([] { return registered_at_proxy("100"); }, 30s))
		<< describe(log().all()) << relay.text();
	EXPECT_TRUE(run.stop()) << relay.text();
}
