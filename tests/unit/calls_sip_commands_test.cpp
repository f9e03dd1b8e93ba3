// The production command table: every command the call model can send reaches
// the engine bridge (which refuses quietly while no engine runs).
#include <gtest/gtest.h>

#include "calls/sip_commands.h"

using namespace norvo;

TEST(SipCallCommands, EveryCommandIsBoundAndSafeWithoutAnEngine)
{
    const CallCommands c = sip_call_commands();
    ASSERT_TRUE(c.dial && c.answer && c.hangup && c.set_hold && c.set_mute && c.transfer && c.attended_transfer &&
                c.conference && c.send_dtmf && c.select_line);
    c.dial("100");
    c.answer("a");
    c.hangup("a");
    c.set_hold("a", true);
    c.set_mute(true);
    c.transfer("a", "204");
    c.attended_transfer("a", "b");
    c.conference();
    c.send_dtmf("a", U'5');
    c.select_line(1);
}
