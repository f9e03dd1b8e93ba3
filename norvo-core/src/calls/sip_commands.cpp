/*
 * Fills the call model's command table with lambdas that forward to the sip module's functions.
 * They capture nothing, so the table can be copied and kept freely.
 */
#include "calls/sip_commands.h"

#include "sip/sip.h"

namespace norvo {

CallCommands sip_call_commands()
{
    // A command added to CallCommands needs its line here too: an entry left unset sends nothing
    // and reports no error.
    CallCommands c;
    c.dial = [](std::string_view target) { dial(target); };
    c.answer = [](std::string_view call) { answer(call); };
    c.hangup = [](std::string_view call) { hangup(call); };
    c.set_hold = [](std::string_view call, bool hold) { set_hold(call, hold); };
    c.set_mute = [](bool mute) { set_mute(mute); };
    c.transfer = [](std::string_view call, std::string_view target) { transfer(call, target); };
    c.attended_transfer = [](std::string_view call, std::string_view consult) { attended_transfer(call, consult); };
    c.conference = [] { conference(); };
    c.send_dtmf = [](std::string_view call, char32_t key) { send_dtmf(call, key); };
    c.select_line = [](int line) { select_line(line); };
    return c;
}

}  // namespace norvo
