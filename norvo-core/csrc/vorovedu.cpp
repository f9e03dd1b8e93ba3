// The engine's C interface: module state, settings for the next start and
// command queueing from any thread. The engine thread's life (start, event
// loop, tear-down) is in engine_run.cpp.
#include "vorovedu.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine.h"
#include "re_include.h"

namespace {

using namespace vorovedu;

// Settings for the next start; written by any thread, read at start.
std::mutex g_settings_lock;
char g_agent[128] = "Norvo-Telecom-Windows/0.1";
char g_play_dev[128] = "default";
char g_src_dev[128] = "default";
// The last watched list given (longer than a command record holds); each
// CMD_WATCH applies whatever is latest.
std::string g_watch_csv;
bool g_audio_processing = true;

std::atomic<norvo_sip_event_cb> g_cb{nullptr};
std::atomic<int> g_running{0};
std::atomic<bool> g_stopping{false};  // CMD_STOP handled, the loop ends soon
std::atomic<int> g_active_line{0};

// g_mq is published to other threads only under g_queue_lock, together with
// the records it carries: a record still in the queue when the engine stops
// is freed at tear-down instead of being lost.
std::mutex g_queue_lock;
struct mqueue *g_mq = nullptr;
std::vector<sip_cmd *> g_pending;

// Starts and stops in the order callers issued them, under g_queue_lock:
// each start reserves a ticket before its thread runs, and a stop cancels
// every ticket reserved so far, whether its engine runs, starts or still
// waits for the previous one.
uint64_t g_tickets = 0;
uint64_t g_stopped_upto = 0;
int g_open_starts = 0;

template <size_t N>
void copy_text(char (&dst)[N], const char *src)
{
	dst[0] = '\0';
	if (src)
		std::strncat(dst, src, N - 1);
}

void copy_setting(char (&dst)[128], const char *src)
{
	copy_text(dst, (src && src[0]) ? src : "default");
}

sip_cmd *new_command(uint32_t type)
{
	auto *cmd = new (std::nothrow) sip_cmd{};
	if (cmd) {
		cmd->type = type;
		cmd->line = static_cast<uint32_t>(g_active_line.load());
	}
	return cmd;
}

// Queues the record for the engine thread, which frees it; on failure the
// record is freed here.
// Queues with g_queue_lock held.
int push_locked(sip_cmd *cmd)
{
	// A line handed to an engine that is stopping would be lost with it: it
	// is refused, so the caller can give it to the next start instead.
	const bool refused = cmd && cmd->type == CMD_ADD_LINE && g_stopping.load();
	if (!g_running.load() || !g_mq || !cmd || refused) {
		delete cmd;
		return -1;
	}
	g_pending.push_back(cmd);
	const int err = mqueue_push(g_mq, static_cast<int>(cmd->type), cmd);
	if (err) {
		g_pending.pop_back();
		delete cmd;
	}
	return err;
}

int push_command(sip_cmd *cmd)
{
	std::lock_guard lock(g_queue_lock);
	return push_locked(cmd);
}

// Asks the published engine to stop, with g_queue_lock held; once only.
void stop_published_locked()
{
	if (!g_running.load() || g_stopping.load())
		return;
	if (push_locked(new_command(CMD_STOP)) == 0)
		g_stopping = true;  // from now on a start waits for this engine
}

int queue_simple(uint32_t type, const char *call_id = nullptr,
		 int32_t value = 0)
{
	if (!g_running.load())
		return -1;
	sip_cmd *cmd = new_command(type);
	if (cmd) {
		copy_text(cmd->call_id, call_id);
		cmd->value = value;
	}
	return push_command(cmd);
}

void on_queued_command(int, void *data, void *)
{
	auto *cmd = static_cast<sip_cmd *>(data);
	{
		std::lock_guard lock(g_queue_lock);
		auto it = std::find(g_pending.begin(), g_pending.end(), cmd);
		if (it == g_pending.end())
			return;  // already freed by a tear-down
		g_pending.erase(it);
	}
	handle_command(*cmd);
	delete cmd;
}

}  // namespace

namespace vorovedu {

int queue_alloc(struct mqueue **mq)
{
	return mqueue_alloc(mq, on_queued_command, nullptr);
}

void publish_queue(struct mqueue *mq, uint64_t ticket)
{
	std::lock_guard lock(g_queue_lock);
	g_mq = mq;
	g_running = 1;
	if (ticket <= g_stopped_upto)
		stop_published_locked();
}

bool start_cancelled(uint64_t ticket)
{
	std::lock_guard lock(g_queue_lock);
	return ticket <= g_stopped_upto;
}

void finish_start()
{
	std::lock_guard lock(g_queue_lock);
	--g_open_starts;
}

void unpublish_queue()
{
	std::lock_guard lock(g_queue_lock);
	g_running = 0;
	g_stopping = false;
	for (sip_cmd *cmd : g_pending)
		delete cmd;
	g_pending.clear();
	g_mq = nullptr;
}

bool engine_refuses_start()
{
	return g_running.load() && !g_stopping.load();
}

StartSettings start_settings()
{
	std::lock_guard lock(g_settings_lock);
	return StartSettings{g_agent, g_play_dev, g_src_dev, g_audio_processing};
}

void report(int kind, int line, const char *call_id, const char *text,
	    const char *extra)
{
	norvo_sip_event_cb cb = g_cb.load();
	if (cb)
		cb(kind, line, call_id ? call_id : "", text ? text : "",
		   extra ? extra : "");
}

void report_log(int line, const char *fmt, ...)
{
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	report(EV_LOG, line, "", text, "");
}

int active_line() { return g_active_line.load(); }

void mark_stopping() { g_stopping = true; }
bool stop_requested() { return g_stopping.load(); }

std::string watched_numbers()
{
	std::lock_guard lock(g_settings_lock);
	return g_watch_csv;
}

void set_active_line(int slot)
{
	if (slot >= 0 && slot < MAX_LINES)
		g_active_line = slot;
}

}  // namespace vorovedu

extern "C" {

void norvo_sip_set_agent(const char *agent)
{
	if (!agent || !agent[0])
		return;
	std::lock_guard lock(g_settings_lock);
	copy_text(g_agent, agent);
}

void norvo_sip_set_callback(norvo_sip_event_cb cb) { g_cb = cb; }

int norvo_sip_set_audio_devices(const char *playback, const char *capture)
{
	// Kept for the next start in every state: devices chosen while an engine
	// stops apply to the one that follows it.
	{
		std::lock_guard lock(g_settings_lock);
		copy_setting(g_play_dev, playback);
		copy_setting(g_src_dev, capture);
	}
	if (!g_running.load() || g_stopping.load())
		return 0;
	sip_cmd *cmd = new_command(CMD_SET_AUDIO);
	if (cmd) {
		copy_text(cmd->target, playback);
		copy_text(cmd->capture_dev, capture);
	}
	return push_command(cmd);
}

int norvo_sip_set_audio_processing(int on)
{
	{
		std::lock_guard lock(g_settings_lock);
		g_audio_processing = on != 0;
	}
	if (!g_running.load() || g_stopping.load())
		return 0;
	return queue_simple(CMD_SET_AUDIO_PROCESSING, nullptr, on != 0);
}

uint64_t norvo_sip_reserve_start(void)
{
	std::lock_guard lock(g_queue_lock);
	++g_open_starts;
	return ++g_tickets;
}

int norvo_sip_stop(void)
{
	std::lock_guard lock(g_queue_lock);
	// Starts still on their way (PulseAudio, the previous engine) stop as
	// soon as their engine runs, or never begin.
	g_stopped_upto = g_tickets;
	stop_published_locked();
	return g_open_starts > 0 ? 0 : -1;
}
int norvo_sip_register(void) { return queue_simple(CMD_REGISTER); }
int norvo_sip_select_line(int line)
{
	if (!g_running.load())
		return -1;
	sip_cmd *cmd = new_command(CMD_SELECT_LINE);
	if (cmd)
		cmd->line = static_cast<uint32_t>(line);
	return push_command(cmd);
}

int norvo_sip_add_line(int line, const char *user, const char *domain,
		       const char *ha1, const char *proxy,
		       const char *display_name)
{
	if (!g_running.load())
		return -1;
	sip_cmd *cmd = new_command(CMD_ADD_LINE);
	if (cmd) {
		cmd->line = static_cast<uint32_t>(line);
		copy_text(cmd->user, user);
		copy_text(cmd->domain, domain);
		copy_text(cmd->ha1, ha1);
		copy_text(cmd->proxy, proxy);
		copy_text(cmd->display_name, display_name);
	}
	return push_command(cmd);
}

int norvo_sip_dial(const char *target)
{
	if (!g_running.load())
		return -1;
	sip_cmd *cmd = new_command(CMD_DIAL);
	if (cmd)
		copy_text(cmd->target, target);
	return push_command(cmd);
}

int norvo_sip_answer(const char *call_id) { return queue_simple(CMD_ANSWER, call_id); }
int norvo_sip_hangup(const char *call_id) { return queue_simple(CMD_HANGUP, call_id); }
int norvo_sip_set_mute(int mute) { return queue_simple(CMD_MUTE, nullptr, mute); }
int norvo_sip_set_hold(const char *call_id, int hold)
{
	return queue_simple(CMD_HOLD, call_id, hold);
}
int norvo_sip_send_dtmf(const char *call_id, int key)
{
	return queue_simple(CMD_DTMF, call_id, key & 0xff);
}

int norvo_sip_transfer(const char *call_id, const char *target)
{
	if (!g_running.load())
		return -1;
	sip_cmd *cmd = new_command(CMD_TRANSFER);
	if (cmd) {
		copy_text(cmd->call_id, call_id);
		copy_text(cmd->target, target);
	}
	return push_command(cmd);
}

int norvo_sip_attended_transfer(const char *call_id, const char *call_id2)
{
	if (!g_running.load())
		return -1;
	sip_cmd *cmd = new_command(CMD_ATTENDED_TRANSFER);
	if (cmd) {
		copy_text(cmd->call_id, call_id);
		copy_text(cmd->call_id2, call_id2);
	}
	return push_command(cmd);
}

int norvo_sip_conference(void) { return queue_simple(CMD_CONFERENCE); }

int norvo_sip_watch(const char *numbers_csv)
{
	if (!g_running.load())
		return -1;
	{
		std::lock_guard lock(g_settings_lock);
		g_watch_csv = numbers_csv ? numbers_csv : "";
	}
	return queue_simple(CMD_WATCH);
}

int norvo_sip_pickup(const char *number)
{
	if (!g_running.load())
		return -1;
	sip_cmd *cmd = new_command(CMD_PICKUP);
	if (cmd)
		copy_text(cmd->target, number);
	return push_command(cmd);
}

}  // extern "C"
