#include "transfer.h"

#include "call.h"
#include "engine.h"
#include "vorovedu.h"

namespace vorovedu {

void transfer_blind(Call *call, const char *)
{
	report(EV_TRANSFER_FAILED, call_line(call), call_id(call).c_str(),
	       "Transfert refusé", "");
}

void transfer_attended(Call *call, Call *)
{
	report(EV_TRANSFER_FAILED, call_line(call), call_id(call).c_str(),
	       "Transfert supervisé impossible", "");
}

}  // namespace vorovedu
