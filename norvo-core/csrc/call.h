// Calls: INVITE sessions of a line, their SDP offer/answer and their media.
// Engine thread only. A call lives in its line's `calls` list from its first
// event to its last (kind 14), after which it is gone.
#pragma once

#include <string>

struct sip_msg;
struct MediaStream;

namespace vorovedu {

struct Account;
struct Call;

// Places a call from the line to a complete SIP URI (kind 11), 0 or an errno.
// `headers` (complete lines) go into the INVITE; `placed` receives the call.
int call_connect(Account *acc, const std::string &uri,
		 const std::string &headers = {}, Call **placed = nullptr);

// A new INVITE reached the line: refused when it did not come from the line's
// proxy (403), lacks a required header or a SIP/SIPS Contact (400), requires
// an extension (420), carries a body without SDP (415), finds the line full
// (486) or offers nothing usable (488); otherwise accepted ringing and
// reported as kind 10.
void call_incoming(Account *acc, const struct sip_msg *msg);

// The call with this engine id on any line, or null.
Call *call_find(const char *id);

int call_answer(Call *call);
// Local hang-up (BYE, CANCEL or a refusal); reports kind 14 and frees the call.
void call_hangup(Call *call);
// The same with the text of kind 14.
void call_hangup_with(Call *call, const char *reason);
// Every call of the line (or of every line when acc is null).
// `reason` (the text of kind 14) defaults to "Appel terminé".
void call_hangup_all(Account *acc, const char *reason = nullptr);

// Hold (a=sendonly) or resume (a=sendrecv) by re-INVITE. Resuming first takes
// the call out of the conference mix. A call not established yet, or a
// re-INVITE the far end refuses, leaves the call as it was and reports kind
// 19 ("hold" or "resume", with the reason).
int call_set_hold(Call *call, bool hold);
bool call_is_held(const Call *call);
bool call_is_established(const Call *call);

// Every established call of every line is resumed when held and mixed.
void call_conference_all();

int call_line(const Call *call);
const std::string &call_id(const Call *call);
MediaStream *call_media(Call *call);

}  // namespace vorovedu
