// Dialog information documents (application/dialog-info+xml, the dialog
// event package): strict reading, merging full and partial notifications
// by version, and the busy-lamp state they mean for the watched contact.
// Pure code, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorovedu {

enum class DialogPhase { Trying, Proceeding, Early, Confirmed, Terminated };
enum class DialogDirection { Unknown, Initiator, Recipient };

// One <dialog>, named from the watched contact's side: `local_tag` is the
// contact's tag, `remote_*` the other party's.
struct DialogEntry {
	std::string id;
	std::string call_id, local_tag, remote_tag;  // empty when not given
	DialogDirection direction = DialogDirection::Unknown;
	DialogPhase phase = DialogPhase::Trying;
	std::string remote_identity;  // the other party's URI
	std::string remote_display;   // its display name
	std::string remote_target;    // its contact (remote target) URI
};

struct DialogInfo {
	uint32_t version = 0;
	bool full = true;  // state="full"; false for "partial"
	std::string entity;
	std::vector<DialogEntry> dialogs;
};

// nullopt when the body is not a dialog-info document we can trust: any
// XML fault (see xml_reader.h), a missing or bad version or state, a dialog
// without id or with an unknown state.
std::optional<DialogInfo> parse_dialog_info(std::string_view body);

// The dialogs known for one subscription.
struct DialogBook {
	bool has_version = false;
	uint32_t version = 0;
	std::vector<DialogEntry> dialogs;
};

// Applies a notification: a full one replaces the dialogs, a partial one
// updates them by id. An older (or repeated) version is ignored: false. The
// notification's dialogs are moved in, not copied.
bool dialog_book_apply(DialogBook &book, DialogInfo info);
// A NOTIFY without body on an active subscription: the contact is idle.
void dialog_book_clear(DialogBook &book);

enum class LampState { Unknown, Available, Ringing, Busy };

struct Lamp {
	LampState state = LampState::Unknown;
	// Ringing: the dialog that rings (the caller is its remote party).
	std::optional<DialogEntry> ringing;
};

// Any confirmed dialog, or one the contact placed that has not ended, is
// busy; else a dialog the contact receives in trying, proceeding or early
// rings; else (only terminated dialogs, or none) available.
Lamp derive_lamp(const std::vector<DialogEntry> &dialogs);

// "available", "ringing", "busy", "unknown".
const char *lamp_state_name(LampState state);

// The caller of a ringing lamp in one compact line: fields separated by
// ';', each `key=value` with '%', ';', '=' and control characters escaped
// as %XX: "name=...;uri=...;target=...;call-id=...;local-tag=...;remote-tag=..."
// (fields with empty values left out).
std::string encode_caller(const DialogEntry &d);
// The reverse; nullopt on a malformed text.
std::optional<DialogEntry> decode_caller(std::string_view text);

}  // namespace vorovedu
