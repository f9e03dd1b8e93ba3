// Test harness for the engine's C interface: one engine run on its own
// thread with every callback event recorded, plus helpers for the SIP bench
// (its environment, Kamailio's location table, baresip far ends, SIPp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Event {
	int kind = 0;
	int line = 0;
	std::string call, text, extra;
	Clock::time_point at;
};

// A wait's limit stretched by NORVO_TEST_TIME_SCALE (a whole number, default
// 1), for runs under a slow tool such as valgrind. Every wait of the harness
// below applies it.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// Polls `done` every 20 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()> &done,
		std::chrono::milliseconds limit);

// A value of the bench's environment; the test is skipped when it is unset.
std::string bench(const char *name);
bool on_bench();

// Every event the engine reported since the last clear(), in order.
class EventLog {
public:
	static EventLog &instance();
	void clear();
	std::vector<Event> all() const;
	// The first event (from index `from`) that matches, waiting up to `limit`.
	std::optional<Event> wait(const std::function<bool(const Event &)> &match,
				  std::chrono::milliseconds limit = 10s,
				  size_t from = 0);
	std::optional<Event> wait_kind(int kind, std::chrono::milliseconds limit = 10s,
				       const std::string &call = {});
	size_t size() const;
	void add(Event e);

private:
	mutable std::mutex lock_;
	std::condition_variable cv_;
	std::vector<Event> events_;
};

std::string describe(const std::vector<Event> &events);

struct Line {
	std::string user, domain, ha1, proxy, display_name;
};
// A bench user as a line registering through the bench proxy (or `proxy`).
Line bench_line(const std::string &user, const std::string &proxy = {});

// norvo_sip_run on a thread of its own, events recorded in EventLog.
class EngineRun {
public:
	explicit EngineRun(const Line &line0, std::string ca = {});
	~EngineRun();  // stops the engine if it still runs, joins the thread
	bool finished() const;
	int result() const;
	// Queues a stop and waits for the loop to return; false on timeout.
	bool stop(std::chrono::milliseconds limit = 10s);
	Clock::time_point finished_at() const;

private:
	std::thread thread_;
	mutable std::mutex lock_;
	bool finished_ = false;
	int result_ = 0;
	Clock::time_point finished_at_{};
};

// Whether Kamailio holds a location binding for the user.
bool registered_at_proxy(const std::string &user);

// One baresip far end, driven over its ctrl_tcp port (one connection for
// commands and events: the peer serves a single client).
class Peer {
public:
	explicit Peer(const std::string &user);
	~Peer();
	std::string cmd(const std::string &command, const std::string &params = {});
	// The next event of that type (others are kept), or nullopt.
	std::optional<nlohmann::json> wait(const std::string &type,
					   std::chrono::milliseconds limit = 10s);
	void hangup_all();
	const std::string &uri() const { return uri_; }

private:
	void read_loop();
	int fd_ = -1;
	std::string user_, uri_;
	std::thread reader_;
	std::mutex lock_;
	std::condition_variable cv_;
	std::vector<nlohmann::json> events_, replies_;
	bool closed_ = false;
	int token_ = 0;
};

// Runs a shell command; its exit status.
int run_command(const std::string &command);

// A shell command running in the background, ended (by its process id) when
// the object goes.
class Background {
public:
	explicit Background(const std::string &command);
	~Background();
	Background(const Background &) = delete;
	Background &operator=(const Background &) = delete;

private:
	int pid_ = -1;
};

// The content of a file ("" when it cannot be read).
std::string read_text(const std::string &path);
// How many times `needle` occurs in a file (a peer's log, say).
size_t count_in_file(const std::string &path, const std::string &needle);

// The bench's microphone while the object lives: a tone played into the
// bench's second sink, whose monitor is made the engine's capture device (and
// the first sink its playback device). ok() is false without the bench's
// PulseAudio; the devices go back to the defaults at the end.
class MicTone {
public:
	explicit MicTone(int hz = 440);
	~MicTone();
	MicTone(const MicTone &) = delete;
	MicTone &operator=(const MicTone &) = delete;
	bool ok() const { return tone_ != nullptr; }
	const std::string &speaker() const { return sink_; }

private:
	std::string sink_;
	std::unique_ptr<Background> tone_;
};

// Records the engine's speaker (the bench's first sink) into a WAV file
// until it holds `seconds` of sound; false when that takes longer than `limit`.
bool record_speaker(const std::string &path, int seconds, std::chrono::seconds limit);

// Whether the newest recording of what a baresip peer heard (waiting for one
// of at least two seconds) holds the tone `hz` at a useful level; prints what
// it found under `label`.
bool peer_heard(const std::string &user, int hz, const std::string &label = "peer heard");

// The newest decoded-audio recording of a baresip peer's folder ("" when
// none), and a file's size (0 when it cannot be read).
std::string newest_recording(const std::string &folder);
long long file_size(const std::string &path);

}  // namespace engine_test
