/*
 * norvo_mobile: the phone's core for a mobile front end, as a C interface
 * (library libnorvo_mobile.so, self-contained).
 *
 * Texts in and out are NUL-terminated UTF-8; a NULL argument counts as the
 * empty text. Every returned text is compact JSON owned by the caller, who
 * releases it with norvo_mobile_free(); NULL is returned only when memory runs
 * out. All functions may be called from any thread. Engine events are taken in
 * by a thread of the library; the front end reads their outcome by polling
 * norvo_mobile_state_json() and norvo_mobile_take_effects_json().
 *
 * Typical use: norvo_mobile_provision() (optional), norvo_mobile_start(), then
 * repeatedly norvo_mobile_action(), norvo_mobile_state_json() and
 * norvo_mobile_take_effects_json(); finally norvo_mobile_stop().
 */
#ifndef NORVO_MOBILE_H
#define NORVO_MOBILE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the SIP engine with the lines, a JSON array of line objects (keys
 * "provisioning_url", "user", "domain", "ha1", "proxy", "display_name", as
 * norvo_mobile_provision() gives them), trusting the certificates of the PEM
 * file ca_path. False, with nothing changed, when the lines do not parse or
 * there is none. */
bool norvo_mobile_start(const char *ca_path, const char *lines_json);

/* Stops the engine and forgets the lines. */
void norvo_mobile_stop(void);

/* One action on the calls, e.g. {"type":"dial","target":"5145550199"}.
 * "type" is one of "answer", "hangup", "hangup_all", "hold", "resume",
 * "dial", "merge", "connect" (uses "held" and "consult"), "transfer", "dtmf"
 * (sends the first character of "digit"), "mute" or "reconnect" (every line
 * registers again now, e.g. for a line in error); "call" names the call.
 * False when the text is malformed or the action unknown. */
bool norvo_mobile_action(const char *json);

/* {"calls":{...},"lines":[{"message":...,"state":"connecting"|"connected"|"error"},...]} */
char *norvo_mobile_state_json(void);

/* The effects to carry out since the last call, oldest first, as a JSON
 * array of objects with a "type": "ring", "stop_ring", "incoming",
 * "active_line", "history", "all_ended" or "log". */
char *norvo_mobile_take_effects_json(void);

/* Do not disturb: incoming calls are refused and reported as missed. */
void norvo_mobile_set_dnd(bool on);

/* The service operations below block on the network and answer
 * {"ok":true,...} or {"error":"French message","ok":false}. */

/* The first line's SMS conversations: {"from_number","ok","threads"}. */
char *norvo_mobile_sms_list(void);

/* Sends one SMS from the first line. */
char *norvo_mobile_sms_send(const char *to, const char *text);

/* The lines of a provisioning link: {"accounts":[...],"ok":true}. Does not
 * start anything. */
char *norvo_mobile_provision(const char *link);

/* Registers the device's push token for each started line, stopping at the
 * first refusal. */
char *norvo_mobile_push_register(const char *device, const char *token);

/* Withdraws the device for each started line, stopping at the first refusal. */
char *norvo_mobile_push_unregister(const char *device);

/* Releases a text returned by this interface; NULL is accepted. */
void norvo_mobile_free(char *text);

#ifdef __cplusplus
}
#endif

#endif /* NORVO_MOBILE_H */
