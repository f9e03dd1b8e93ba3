/*
 * Runs the engine on a thread of its own and lets tests drive it, watch it and talk to the far
 * ends. Engine events arrive through a callback in one process-wide log, where tests wait for them
 * under a lock. Peers are controlled over a loopback connection whose reader thread sorts incoming
 * messages into replies and events. The remaining helpers run shell commands, play and record
 * audio, and inspect the resulting files. Time limits on waits are stretched by one shared factor.
 */
#include "engine_harness.h"

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vorovedu.h"

namespace engine_test {

// The factor is read once, on first use. Unset, unreadable, zero or negative values count as 1;
// with 3, a limit of 5 s becomes 15 s.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit)
{
	static const long factor = [] {
		const char *v = std::getenv("NORVO_TEST_TIME_SCALE");
		const long f = v ? std::strtol(v, nullptr, 10) : 1;
		return f > 0 ? f : 1;
	}();
	return limit * factor;
}

// Tests the condition before the clock, so it is checked at least once even with a limit of zero.
bool wait_until(const std::function<bool()> &done,
		std::chrono::milliseconds limit)
{
	const auto end = Clock::now() + scaled(limit);
	while (!done()) {
		if (Clock::now() >= end)
			return false;
		std::this_thread::sleep_for(20ms);
	}
	return true;
}

bool on_bench() { return std::getenv("NORVO_BENCH_RUN") != nullptr; }

// An unset variable and an empty one look the same to the caller.
std::string bench(const char *name)
{
	const char *v = std::getenv(name);
	return v ? v : "";
}

EventLog &EventLog::instance()
{
	static EventLog log;
	return log;
}

// Positions taken from size() before a clear no longer refer to the same events.
void EventLog::clear()
{
	std::lock_guard g(lock_);
	events_.clear();
}

std::vector<Event> EventLog::all() const
{
	std::lock_guard g(lock_);
	return events_;
}

size_t EventLog::size() const
{
	std::lock_guard g(lock_);
	return events_.size();
}

void EventLog::add(Event e)
{
	{
		std::lock_guard g(lock_);
		events_.push_back(std::move(e));
	}
	// Notified after the lock is released, so a woken waiter can take it at once.
	cv_.notify_all();
}

// Searches from position `from`, so a test can take size() before an action and ignore older
// events. `match` runs with the lock held and delays add() while it works.
std::optional<Event> EventLog::wait(const std::function<bool(const Event &)> &match,
				    std::chrono::milliseconds limit, size_t from)
{
	std::unique_lock g(lock_);
	const auto end = Clock::now() + scaled(limit);
	size_t seen = from;
	for (;;) {
		for (; seen < events_.size(); ++seen)
			if (match(events_[seen]))
				return events_[seen];
		// A timeout ends the wait only when nothing is left to examine; an event added right at
		// the deadline is still matched.
		if (cv_.wait_until(g, end) == std::cv_status::timeout &&
		    seen == events_.size())
			return std::nullopt;
	}
}

std::optional<Event> EventLog::wait_kind(int kind, std::chrono::milliseconds limit,
					 const std::string &call)
{
	return wait([&](const Event &e) {
		return e.kind == kind && (call.empty() || e.call == call);
	}, limit);
}

std::string describe(const std::vector<Event> &events)
{
	std::ostringstream out;
	for (const Event &e : events)
		out << "  [" << e.kind << " line " << e.line << " " << e.call << "] "
		    << e.text << (e.extra.empty() ? "" : " | " + e.extra) << "\n";
	return out.str();
}

namespace {

void on_event(int kind, int line, const char *call, const char *text,
	      const char *extra)
{
	EventLog::instance().add(Event{kind, line, call, text, extra, Clock::now()});
}

}  // namespace

// For user 101 the hash comes from NORVO_BENCH_USER_101_HA1. An empty proxy selects the bench's
// own.
Line bench_line(const std::string &user, const std::string &proxy)
{
	const std::string key = "NORVO_BENCH_USER_" + user + "_HA1";
	return Line{user, bench("NORVO_BENCH_DOMAIN"), bench(key.c_str()),
		    proxy.empty() ? bench("NORVO_BENCH_PROXY") : proxy,
		    "Poste " + user};
}

EngineRun::EngineRun(const Line &line0, std::string ca)
{
	if (ca.empty())
		ca = bench("NORVO_BENCH_CA");
	// Set before the thread starts, so the first events are not missed. The thread takes copies of
	// the line and path because the constructor's arguments may be gone while the engine runs.
	norvo_sip_set_callback(on_event);
	thread_ = std::thread([this, line0, ca] {
		const int r = norvo_sip_run(ca.c_str(), line0.user.c_str(),
					    line0.domain.c_str(), line0.ha1.c_str(),
					    line0.proxy.c_str(),
					    line0.display_name.c_str());
		// Result, flag and time change under one lock, so whoever sees the run finished also sees
		// its result.
		std::lock_guard g(lock_);
		result_ = r;
		finished_ = true;
		finished_at_ = Clock::now();
	});
}

// The join is required, as destroying a joinable thread ends the process. It waits for the engine
// even when stop() has given up.
EngineRun::~EngineRun()
{
	if (!finished())
		stop(15s);
	if (thread_.joinable())
		thread_.join();
}

bool EngineRun::finished() const
{
	std::lock_guard g(lock_);
	return finished_;
}

int EngineRun::result() const
{
	std::lock_guard g(lock_);
	return result_;
}

Clock::time_point EngineRun::finished_at() const
{
	std::lock_guard g(lock_);
	return finished_at_;
}

bool EngineRun::stop(std::chrono::milliseconds limit)
{
	// The engine may still be starting: commands are refused until it runs.
	wait_until([this] { return finished() || norvo_sip_stop() == 0; }, limit);
	// The limit applies to each wait separately, so a stop with 15 s can take up to 30 s before
	// scaling.
	return wait_until([this] { return finished(); }, limit);
}

int run_command(const std::string &command)
{
	const int status = std::system(command.c_str());
	// A command killed by a signal, or one that could not be started, gives -1.
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Background::Background(const std::string &command)
{
	pid_ = fork();
	if (pid_ == 0) {
		// Its own process group keeps terminal signals meant for the tests away from the child.
		setpgid(0, 0);
		// For a single command, exec replaces the shell, so `pid_` is the command itself and
		// receives the signal.
		execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
		_exit(127);
	}
}

Background::~Background()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		// Waiting reaps the child and ensures it has exited before its output is read.
		waitpid(pid_, nullptr, 0);
	}
}

std::string read_text(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, since the
// search advances by its length.
size_t count_in_file(const std::string &path, const std::string &needle)
{
	const std::string text = read_text(path);
	size_t n = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
		++n;
	return n;
}

// Plays the tone into the second sink and has the engine capture from that sink's monitor. Without
// both sinks nothing starts and the devices stay as they are.
MicTone::MicTone(int hz)
{
	sink_ = bench("NORVO_BENCH_PULSE_SINK");
	const std::string mic_sink = bench("NORVO_BENCH_PULSE_SINK2");
	if (sink_.empty() || mic_sink.empty())
		return;
	tone_ = std::make_unique<Background>(
		"sox -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 300 sine " + std::to_string(hz) +
		" | pacat --device=" + mic_sink + " --rate=16000 --channels=1 --format=s16le");
	norvo_sip_set_audio_devices(sink_.c_str(), (mic_sink + ".monitor").c_str());
}

// The devices are reset before the tone stops, because members are destroyed after this body.
MicTone::~MicTone()
{
	if (tone_)
		norvo_sip_set_audio_devices("", "");
}

bool record_speaker(const std::string &path, int seconds, std::chrono::seconds limit)
{
	Background recorder("parec --device=" + bench("NORVO_BENCH_PULSE_SINK") +
			    ".monitor --rate=16000 --channels=1 --format=s16le --file-format=wav " + path);
	// 16000 samples of two bytes make 32000 bytes a second, so 3 seconds means more than 96000
	// bytes.
	return wait_until([&] { return file_size(path) > seconds * 32000LL; }, limit);
}

bool peer_heard(const std::string &user, int hz, const std::string &label)
{
	const std::string snd = bench(("NORVO_BENCH_PEER_" + user + "_SND").c_str());
	// Python exits with 0 when the condition is false, so success means a frequency within 15 Hz
	// and a level of at least 300.
	return run_command("python3 -c \"import sys; sys.path.insert(0, '" + bench("NORVO_BENCH_DIR") +
			   "'); from wavtone import wait_for_wav, analyse;"
			   " i = analyse(wait_for_wav('" + snd + "', min_seconds=2, timeout=15));"
			   " print('" + label + "', i); sys.exit(abs(i.freq - " + std::to_string(hz) +
			   ") > 15 or i.rms < 300)\"") == 0;
}

std::string newest_recording(const std::string &folder)
{
	glob_t g{};
	std::string newest;
	long long newest_at = -1;
	if (glob((folder + "/*-dec.wav").c_str(), 0, nullptr, &g) == 0) {
		for (size_t i = 0; i < g.gl_pathc; ++i) {
			struct stat st {};
			if (stat(g.gl_pathv[i], &st) != 0)
				continue;
			const long long at = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
					     st.st_mtim.tv_nsec;
			// On equal times the later name in glob's sorted order wins. The start value of -1
			// lets the first readable file through.
			if (at >= newest_at) {
				newest_at = at;
				newest = g.gl_pathv[i];
			}
		}
	}
	globfree(&g);
	return newest;
}

// A missing file counts as 0 bytes, so callers can poll before it exists.
long long file_size(const std::string &path)
{
	struct stat st {};
	return !path.empty() && stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool registered_at_proxy(const std::string &user)
{
	const std::string cmd = "kamcmd -s '" + bench("NORVO_BENCH_KAMAILIO_CTL") +
				"' ul.lookup location s:" + user +
				" 2>/dev/null | grep -q 'Address:'";
	return run_command(cmd) == 0;
}

Peer::Peer(const std::string &user) : user_(user)
{
	const std::string key = "NORVO_BENCH_PEER_" + user + "_CTRL";
	const std::string uri_key = "NORVO_BENCH_PEER_" + user + "_URI";
	const int port = std::atoi(bench(key.c_str()).c_str());
	uri_ = bench(uri_key.c_str());
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Retries with a new socket after each refusal, as the peer may still be starting. If it never
	// answers, `fd_` stays -1, no reader starts and commands report no connection.
	wait_until([&] {
		fd_ = socket(AF_INET, SOCK_STREAM, 0);
		if (connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0)
			return true;
		close(fd_);
		fd_ = -1;
		return false;
	}, 5s);
	if (fd_ >= 0)
		reader_ = std::thread([this] { read_loop(); });
}

Peer::~Peer()
{
	if (fd_ >= 0) {
		// Shutdown wakes the reader blocked in recv. The descriptor is closed only after the join,
		// so its number cannot be reused while the thread still reads from it.
		shutdown(fd_, SHUT_RDWR);
		reader_.join();
		close(fd_);
	}
}

void Peer::read_loop()
{
	std::string buf;
	char chunk[8192];
	for (;;) {
		const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
		if (n <= 0)
			break;
		buf.append(chunk, static_cast<size_t>(n));
		for (;;) {
			const size_t colon = buf.find(':');
			if (colon == std::string::npos)
				break;
			const size_t len = std::strtoul(buf.c_str(), nullptr, 10);
			// Messages are framed as length, colon, body, comma. "5:hello," is complete at 8
			// bytes; anything shorter waits for the next read.
			if (buf.size() < colon + 1 + len + 1)
				break;
			auto msg = nlohmann::json::parse(buf.substr(colon + 1, len), nullptr, false);
			// Removed before the validity check, so a body that is not JSON is skipped without
			// losing the frame boundaries.
			buf.erase(0, colon + 1 + len + 1);
			if (msg.is_discarded())
				continue;
			std::lock_guard g(lock_);
			if (msg.value("response", false))
				replies_.push_back(msg);
			else if (msg.value("type", "") != "CALL_RTCP")
				events_.push_back(msg);
			cv_.notify_all();
		}
	}
	std::lock_guard g(lock_);
	// Lets pending waits return at once instead of running into their time limit.
	closed_ = true;
	cv_.notify_all();
}

std::string Peer::cmd(const std::string &command, const std::string &params)
{
	// A new token per command ties the reply to it; a late reply to an earlier command is never
	// mistaken for this one.
	const std::string token = "t" + std::to_string(++token_);
	const std::string body = nlohmann::json{
		{"command", command}, {"params", params}, {"token", token}}.dump();
	const std::string frame = std::to_string(body.size()) + ":" + body + ",";
	if (fd_ < 0 || send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) < 0)
		return "(not connected)";
	std::unique_lock g(lock_);
	const auto end = Clock::now() + scaled(5s);
	for (;;) {
		for (auto it = replies_.begin(); it != replies_.end(); ++it) {
			if (it->value("token", "") == token) {
				std::string data = it->value("data", "");
				replies_.erase(it);
				return data;
			}
		}
		if (closed_ || cv_.wait_until(g, end) == std::cv_status::timeout)
			return "(no reply)";
	}
}

// Takes the event out of the queue, so waiting twice for one type needs two events. One that
// arrived before the call counts too.
std::optional<nlohmann::json> Peer::wait(const std::string &type,
					 std::chrono::milliseconds limit)
{
	std::unique_lock g(lock_);
	const auto end = Clock::now() + scaled(limit);
	for (;;) {
		for (auto it = events_.begin(); it != events_.end(); ++it) {
			if (it->value("type", "") == type) {
				nlohmann::json ev = *it;
				events_.erase(it);
				return ev;
			}
		}
		if (closed_ || cv_.wait_until(g, end) == std::cv_status::timeout)
			return std::nullopt;
	}
}

void Peer::hangup_all()
{
	// Sends one hangup per round and gives up after four, so a peer that does not answer cannot
	// hold the test forever.
	for (int i = 0; i < 4 && cmd("listcalls").find("Active calls (0)") ==
					 std::string::npos; ++i)
		cmd("hangup");
}

}  // namespace engine_test
