// The call model's commands bound to the running SIP engine. Built only with the
// engine; programs without it give the call model their own table.
#pragma once

#include "calls/calls.h"

namespace norvo {

// Every entry forwards to the sip module's command of the same name.
CallCommands sip_call_commands();

}  // namespace norvo
