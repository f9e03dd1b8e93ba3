// Call transfer by REFER inside a call's dialog. Engine thread only.
#pragma once

namespace vorovedu {

struct Call;

// Blind transfer of the call's far end to a target (a bare number is
// completed to the line's domain). A refusal reports kind 16.
void transfer_blind(Call *call, const char *target);

// Joins the far end of `call` to the far end of `consult` (REFER with
// Replaces). A refusal reports kind 16 "Transfert supervisé impossible".
void transfer_attended(Call *call, Call *consult);

// Releases the call's transfer state (the call is going away).
void transfer_release(Call *call);

}  // namespace vorovedu
