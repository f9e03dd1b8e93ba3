// What the engine keeps for one call; shared by the call and transfer files.
#pragma once

#include <optional>
#include <string>

#include "media.h"
#include "re_include.h"
#include "reinvite.h"
#include "sdp_neg.h"

namespace vorovedu {

struct Account;

enum class CallState {
	Outgoing,     // INVITE sent
	Ringing,      // 18x received
	Incoming,     // INVITE received, ringing here
	Answered,     // we sent 200, waiting for the ACK
	Established,  // 2xx and ACK exchanged
};

// Identifiers of the call's dialog as we see it (ours = local tag).
struct DialogIds {
	std::string callid, ltag, rtag;
};

// A transfer of the call's far end in progress (REFER sent on the call).
struct Transfer {
	struct sipsub *sub = nullptr;
	bool attended = false;
	bool settled = false;     // success or failure already handled
	std::string consult_id;   // the call joined by an attended transfer
	struct tmr tmr {};        // no-progress limit, then the hang-up grace
};

// Our far end transfers us (REFER received on the call): the notifier
// reporting the new call's progress, and that call.
struct Transferee {
	struct sipnot *notifier = nullptr;
	std::string new_call_id;  // on the transferred call: the call placed for it
	std::string from_call_id; // on that new call: the call it replaces
	bool settled = false;     // the final report went out
	struct tmr hangup_tmr {}; // ends the transferred call after the answer
};

struct Call {
	std::string id;  // engine id reported in events
	Account *acc = nullptr;
	bool incoming = false;
	CallState state = CallState::Outgoing;
	struct sipsess *sess = nullptr;
	CallSdp sdp;
	MediaStreamPtr media;
	std::optional<Negotiated> offer;  // the caller's offer, until we answer
	bool media_started = false;
	bool held = false;
	bool menc_reported = false;
	std::string codec;       // codec we send with
	std::string peer_uri, peer_name;
	std::string close_text;  // why we end the call ourselves
	DialogIds dialog;
	Transfer transfer;
	Reinvite reinvite;              // our hold or resume in flight
	std::optional<bool> next_hold;  // asked for while it was in flight
	Transferee transferee;
	std::string picked_up;  // the colleague whose ringing call this INVITE takes
	struct tmr end_tmr {};
	struct tmr quality_tmr {};  // figures reported while established
	bool quality_started = false;
};

void pl_strcpy_str(const struct pl *pl, std::string &out);

}  // namespace vorovedu
