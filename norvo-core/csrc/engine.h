// Engine-wide state and reports shared by the engine's files. Everything here
// runs on the engine thread (the thread inside norvo_sip_run).
#pragma once

#include <string>

struct dnsc;
struct mqueue;
struct sip_cmd;

namespace vorovedu {

constexpr int MAX_LINES = 4;

struct Account;

// What every line is built with; fixed for one run of the engine.
struct EngineEnv {
	std::string ca_file;
	std::string agent;          // User-Agent of every request
	struct dnsc *dnsc = nullptr;
};
const EngineEnv &engine_env();

// Passes one event to the callback; nothing when none is installed. Null
// texts become empty ones.
void report(int kind, int line, const char *call_id, const char *text,
	    const char *extra);
// Kind 20 (log) with a printf-style text.
void report_log(int line, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

// Settings taken by a start (set by any thread while the engine is stopped).
struct StartSettings {
	std::string agent, play_dev, src_dev;
	bool audio_processing = true;
};
StartSettings start_settings();
// The comma-separated list last given to norvo_sip_watch (any thread).
std::string watched_numbers();

// The command queue. Commands are accepted from other threads between
// publish_queue() and unpublish_queue(); those never handled are freed there
// (the caller then releases the queue itself).
int queue_alloc(struct mqueue **mq);
// Also applies a stop issued while the start with this ticket was on its
// way: the engine then stops as soon as its loop runs.
void publish_queue(struct mqueue *mq, uint64_t ticket);
void unpublish_queue();
// An engine runs and was not asked to stop: a second start is refused.
bool engine_refuses_start();
// A stop was issued after the start with this ticket was reserved.
bool start_cancelled(uint64_t ticket);
// The start with that ticket has returned (refused, failed or stopped).
void finish_start();

// The line slots. line_account() is null for an empty or invalid slot.
Account *line_account(int slot);
// The active line, else the first there is (calls and lamps go there); null
// when there is no line.
Account *active_or_first_account();
int active_line();
void set_active_line(int slot);
// CMD_STOP was handled: a new start now waits for this engine to end.
void mark_stopping();
// CMD_STOP was handled: nothing registers any more.
bool stop_requested();

// A line's registration was accepted: while lines are registered the engine
// holds logind's delay inhibitor, to end calls and un-register before sleep.
void line_registered();

struct LineSettings {
	std::string user, domain, ha1, proxy, display_name;
};

// Line creation: replaces what the slot held, then registers. Reports its
// own failures (kind 3). 0, EINVAL for a slot above 3, or the failing code.
int create_line(unsigned slot, const LineSettings &settings);

// Command handling (commands.cpp): one queued record, then the timers it owns.
void handle_command(const struct sip_cmd &cmd);
void cancel_command_timers();

}  // namespace vorovedu
