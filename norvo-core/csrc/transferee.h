// Being transferred: our far end sends a REFER inside the call (RFC 3515).
// We accept it (202), place the call to the Refer-To target through the
// line's proxy, report its progress in NOTIFYs (message/sipfrag) and end the
// old call once the new one is answered. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

struct sip;
struct sip_msg;

namespace vorovedu {

struct Call;

// The session's REFER handler for the call: accepted, or refused with 403
// (call not established, target refused, another transfer running).
void transferee_on_refer(Call *call, struct sip *sip, const struct sip_msg *msg);

// Progress of every call (only those placed for a transfer are reported).
void transferee_on_progress(Call *call, uint16_t scode, const std::string &reason);
void transferee_on_answered(Call *call);
// The call ends (either side of a transfer); `text` is its close reason.
void transferee_on_end(Call *call, const std::string &text);
// Releases what the call holds for a transfer (the call is going away).
void transferee_release(Call *call);

}  // namespace vorovedu
