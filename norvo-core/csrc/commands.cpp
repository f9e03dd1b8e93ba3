// Command handling on the engine thread: one queued record at a time, in the
// order the callers queued them, plus the two timers commands start (DTMF key
// release and the delayed stop).
#include <cstring>
#include <string_view>

#include "account.h"
#include "call.h"
#include "engine.h"
#include "media.h"
#include "pickup.h"
#include "presence.h"
#include "re_include.h"
#include "sip_util.h"
#include "transfer.h"
#include "vorovedu.h"

namespace vorovedu {

namespace {

constexpr uint64_t DTMF_PRESS_MS = 160;
constexpr uint64_t STOP_DELAY_MS = 800;

struct tmr g_dtmf_tmr;
struct tmr g_stop_tmr;
char g_dtmf_call[256];

void release_dtmf_key()
{
	if (g_dtmf_call[0]) {
		Call *call = call_find(g_dtmf_call);
		if (MediaStream *ms = call ? call_media(call) : nullptr)
			media_dtmf_up(*ms);
	}
	g_dtmf_call[0] = '\0';
}

void dtmf_release(void *) { release_dtmf_key(); }

// Key down now, key up 160 ms later; a key pressed before that releases the
// previous one first, on the call that got it.
void dtmf_press(Call *call, int key)
{
	if (tmr_isrunning(&g_dtmf_tmr)) {
		tmr_cancel(&g_dtmf_tmr);
		release_dtmf_key();
	}
	MediaStream *ms = call_media(call);
	if (!ms)
		return;
	const int err = media_dtmf_down(*ms, static_cast<char>(key));
	if (err) {
		report_log(call_line(call), "Touche DTMF non envoyée (%d)", err);
		return;
	}
	std::strncpy(g_dtmf_call, call_id(call).c_str(), sizeof(g_dtmf_call) - 1);
	tmr_start(&g_dtmf_tmr, DTMF_PRESS_MS, dtmf_release, nullptr);
}

void stop_engine_now(void *)
{
	tmr_cancel(&g_dtmf_tmr);
	g_dtmf_call[0] = '\0';
	call_hangup_all(nullptr);
	re_cancel();
}

void dial(const char *target)
{
	Account *acc = active_or_first_account();
	if (!acc || !target[0])
		return;
	auto uri = complete_target(target, acc->settings.domain);
	const int err = uri ? call_connect(acc, *uri) : EINVAL;
	if (err)
		report_log(active_line(), "Impossible d'appeler (%d)", err);
}

// Device names are kept to 127 bytes, as the start-up settings are.
std::string_view device_or_default(const char *name)
{
	return name[0] ? std::string_view(name, strnlen(name, 127)) : "default";
}

}  // namespace

void cancel_command_timers()
{
	tmr_cancel(&g_dtmf_tmr);
	tmr_cancel(&g_stop_tmr);
	g_dtmf_call[0] = '\0';
}

void handle_command(const sip_cmd &cmd)
{
	Call *call = cmd.call_id[0] ? call_find(cmd.call_id) : nullptr;

	switch (cmd.type) {
	case CMD_STOP:
		mark_stopping();
		presence_close();  // each subscription's release sends its un-SUBSCRIBE
		for (int i = 0; i < MAX_LINES; ++i)
			if (Account *acc = line_account(i))
				account_unregister(acc);
		tmr_start(&g_stop_tmr, STOP_DELAY_MS, stop_engine_now, nullptr);
		break;
	case CMD_ADD_LINE:
		create_line(cmd.line, LineSettings{cmd.user, cmd.domain, cmd.ha1,
						   cmd.proxy, cmd.display_name});
		break;
	case CMD_SELECT_LINE:
		if (cmd.line < MAX_LINES) {
			set_active_line(static_cast<int>(cmd.line));
			presence_on_line_changed();
		}
		break;
	case CMD_DIAL:
		dial(cmd.target);
		break;
	case CMD_ANSWER:
		if (call)
			call_answer(call);
		break;
	case CMD_HANGUP:
		if (call)
			call_hangup(call);
		break;
	case CMD_MUTE:
		media_set_mute(cmd.value != 0);
		break;
	case CMD_HOLD:
		if (call)
			call_set_hold(call, cmd.value != 0);
		break;
	case CMD_DTMF:
		if (call && cmd.value > 0)
			dtmf_press(call, cmd.value);
		break;
	case CMD_TRANSFER:
		if (call && cmd.target[0])
			transfer_blind(call, cmd.target);
		break;
	case CMD_ATTENDED_TRANSFER:
		if (call && cmd.call_id2[0]) {
			if (Call *call2 = call_find(cmd.call_id2))
				transfer_attended(call, call2);
		}
		break;
	case CMD_CONFERENCE:
		call_conference_all();
		break;
	case CMD_SET_AUDIO:
		media_set_devices(device_or_default(cmd.target),
				  device_or_default(cmd.capture_dev));
		break;
	case CMD_SET_AUDIO_PROCESSING:
		media_set_audio_processing(cmd.value != 0);
		break;
	case CMD_REGISTER:
		if (stop_requested())
			break;  // the lines are being unregistered for good
		for (int i = 0; i < MAX_LINES; ++i)
			if (Account *acc = line_account(i))
				account_register(acc);
		break;
	case CMD_WATCH:
		if (!stop_requested())
			presence_watch(split_numbers(watched_numbers()));
		break;
	case CMD_PICKUP:
		if (cmd.target[0])
			pickup_call(cmd.target);
		break;
	default:
		break;
	}
}

}  // namespace vorovedu
