/*
 * vorovedu: the SIP engine's flat C interface.
 *
 * One engine per process. norvo_sip_run() runs the engine's event loop on the
 * calling thread (the engine thread) until it is stopped; every other function
 * may be called from any thread. Command functions only queue a record for the
 * engine thread and return at once: 0 when queued, -1 when the engine is not
 * running or the record cannot be allocated, otherwise the queue's error code.
 * What happens comes back through the one event callback, always called on the
 * engine thread. All texts are NUL-terminated UTF-8.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Event kinds passed to the callback. */
enum {
	EV_REGISTERING = 1,
	EV_REGISTERED = 2,
	EV_REGISTER_FAILED = 3,
	EV_CALL_INCOMING = 10,
	EV_CALL_OUTGOING = 11,
	EV_CALL_RINGING = 12,
	EV_CALL_ESTABLISHED = 13,
	EV_CALL_CLOSED = 14,
	EV_MEDIA_ENCRYPTED = 15,
	EV_TRANSFER_FAILED = 16,
	EV_CALL_QUALITY = 17,
	EV_AUDIO_STATUS = 18,
	/* Something to tell the user about one call; extra says what, text
	 * carries its detail: "hold" or "resume" (refused, the call stays as it
	 * was; text = the reason), "transfer" (the far end transfers us; text =
	 * the target URI, a new outgoing call follows). */
	EV_CALL_NOTICE = 19,
	EV_LOG = 20,
	/* A watched number's busy lamp changed: text = the number as given to
	 * norvo_sip_watch, extra = "available", "busy", "unknown", or "ringing"
	 * followed, when the notification named the ringing dialog, by
	 * ";key=value" fields: name (the caller's display name), uri (its
	 * identity), target (its contact), call-id, local-tag (the watched
	 * colleague's tag), remote-tag (the caller's tag). In a value, '%',
	 * ';', '=' and control characters are written %XX (two upper-case hex
	 * digits); fields without a value are left out. Example:
	 * "ringing;name=Bob;uri=sip:102@pbx.example;call-id=a1b2;local-tag=x;remote-tag=y" */
	EV_PRESENCE = 21,
};

/* Command kinds carried by struct sip_cmd. */
enum {
	CMD_STOP = 1,
	CMD_ADD_LINE = 2,
	CMD_SELECT_LINE = 3,
	CMD_DIAL = 4,
	CMD_ANSWER = 5,
	CMD_HANGUP = 6,
	CMD_MUTE = 7,
	CMD_HOLD = 8,
	CMD_DTMF = 9,
	CMD_TRANSFER = 10,
	CMD_ATTENDED_TRANSFER = 11,
	CMD_CONFERENCE = 12,
	CMD_SET_AUDIO = 13,
	CMD_REGISTER = 14,
	CMD_SET_AUDIO_PROCESSING = 15,
	CMD_WATCH = 16,
	CMD_PICKUP = 17,
};

/*
 * One queued command (1804 bytes). Allocated zero-filled by the queueing
 * thread, freed by the engine thread after handling (or by the queueing thread
 * when queueing fails). Every text is copied truncated to its field width minus
 * one and always NUL-terminated. `line` is the caller's line for CMD_ADD_LINE
 * and CMD_SELECT_LINE, otherwise the active line at queueing time (unused).
 */
struct sip_cmd {
	uint32_t type;
	uint32_t line;
	char target[256];      /* dial or transfer target, or playback device */
	char capture_dev[256]; /* CMD_SET_AUDIO only */
	char call_id[256];
	char call_id2[256];    /* second call of an attended transfer */
	char user[64];
	char domain[256];
	char ha1[64];
	char proxy[256];
	char display_name[128];
	int32_t value;         /* mute or hold flag, or DTMF key code */
};

/* (kind, line, call id, main text, extra). Texts are never NULL and are valid
 * only during the call; copy what you keep. Runs on the engine thread. */
typedef void (*norvo_sip_event_cb)(int kind, int line, const char *call_id,
				   const char *text, const char *extra);

/* (endpoint id, display name, user pointer) */
typedef void (*norvo_audio_device_cb)(const char *id, const char *name,
				      void *user);

/* Settings for the next start (no effect on a running engine). */
void norvo_sip_set_agent(const char *agent);
void norvo_sip_set_callback(norvo_sip_event_cb cb);
int norvo_sip_set_audio_devices(const char *playback, const char *capture);
/* Echo cancellation, noise suppression and high-pass filter of the microphone
 * (on = nonzero; on by default). Kept for the next start and, like the audio
 * devices, also queued to a running engine: 0 when kept (and queued). */
int norvo_sip_set_audio_processing(int on);

/* Runs the engine on the calling thread with line 0 made from the arguments;
 * returns 0 after a normal stop, or the failing step's error code (-1 when an
 * engine already runs, EBUSY when the previous one does not end). Same as
 * norvo_sip_run_reserved() with a ticket reserved on entry. */
int norvo_sip_run(const char *ca_file, const char *user, const char *domain,
		  const char *ha1, const char *proxy, const char *display_name);

/* Reserves a start on the thread that decides it, before the engine thread
 * runs: a stop issued from then on applies to that start too. Each ticket is
 * given to norvo_sip_run_reserved() exactly once. */
uint64_t norvo_sip_reserve_start(void);
/* norvo_sip_run() for a reserved start. A start stopped before its engine
 * began returns 0 at once and registers nothing; one stopped while it starts
 * stops (un-registering) as soon as its loop runs. */
int norvo_sip_run_reserved(uint64_t ticket, const char *ca_file,
			   const char *user, const char *domain,
			   const char *ha1, const char *proxy,
			   const char *display_name);

/* Stops the running engine and every start reserved so far, wherever it is
 * (starting, waiting for the previous engine); a start reserved later is not
 * affected. 0 when some engine or start was there to stop, otherwise -1. */
int norvo_sip_stop(void);
int norvo_sip_register(void);
int norvo_sip_add_line(int line, const char *user, const char *domain,
		       const char *ha1, const char *proxy,
		       const char *display_name);
int norvo_sip_select_line(int line);
int norvo_sip_dial(const char *target);
int norvo_sip_answer(const char *call_id);
int norvo_sip_hangup(const char *call_id);
int norvo_sip_set_mute(int mute);
int norvo_sip_set_hold(const char *call_id, int hold);
int norvo_sip_send_dtmf(const char *call_id, int key);
int norvo_sip_transfer(const char *call_id, const char *target);
int norvo_sip_attended_transfer(const char *call_id, const char *call_id2);
int norvo_sip_conference(void);
/* Replaces the numbers whose busy lamps the active line watches (line 1
 * when none is active): comma-separated, blanks around them ignored, at most
 * 50 kept; "" stops watching. Each number reports kind 21 "unknown" at once,
 * then its live state. */
int norvo_sip_watch(const char *numbers_csv);
/* Picks up the ringing call of a watched number (kind 11 and the usual call
 * events follow, or kind 20 saying why it cannot). */
int norvo_sip_pickup(const char *number);

/* HMAC-SHA256 of message under key (both up to their NUL), written as 64
 * lower-case hex digits and a NUL into out (at least 65 bytes). 0 or -1. */
int norvo_hmac_sha256_hex(const char *key, const char *message, char *out);

/* Active playback (capture == 0) or capture endpoints, monitors excluded;
 * the callback gets (id, display name or id, user). Returns the count, or -1
 * when the enumeration cannot be set up. Runs on the calling thread. */
int norvo_audio_list_devices(int capture, norvo_audio_device_cb cb,
			     void *user);

#ifdef __cplusplus
}
#endif
