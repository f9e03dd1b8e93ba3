// Picking up a watched colleague's ringing call: an INVITE to the caller
// (the early dialog's remote target, else its identity) that replaces the
// caller's early dialog with the colleague (Replaces ...;early-only), so
// the caller drops the ringing leg and the call is ours. Engine thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dialog_info.h"

namespace vorovedu {

struct Call;

// The request URI and the Replaces value for a ringing dialog, or nullopt
// when the dialog information lacks what the INVITE needs or holds
// characters no header may carry.
struct PickupRequest {
	std::string uri;
	std::string replaces;
};
std::optional<PickupRequest> pickup_request(const DialogEntry &ringing);

// Places the pickup call on the watching line (kind 11 as any call); a
// number that does not ring, or a dialog that cannot be named, is told in
// one French line (kind 20) and gives ENOENT or EINVAL.
int pickup_call(std::string_view number);

// A pickup call ending before it was established with a refusal ("NNN
// reason", 481 when the caller no longer rings, say) is told in one French
// line (kind 20); any other call, or any other end, is left alone.
void pickup_on_end(const Call *call, const std::string &text);

}  // namespace vorovedu
