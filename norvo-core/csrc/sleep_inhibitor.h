// logind's delay inhibitor for sleep: while the phone holds the file
// descriptor Inhibit("sleep", …, "delay") returned, logind waits (up to its
// InhibitDelayMaxSec) before suspending, which leaves time to end the calls
// and un-register the lines. Closing the descriptor lets the machine sleep.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>

namespace vorovedu {

// Sends the Inhibit call to logind without waiting for its answer; the
// answer's serial is stored in `serial`. False when it could not be sent.
bool inhibitor_request(DBusConnection *bus, uint32_t *serial);

// What `msg` says of the request with `serial`: not its answer, refused, or
// the descriptor, which the caller then owns.
enum class InhibitorAnswer { Other, Refused, Taken };
InhibitorAnswer inhibitor_answer(DBusMessage *msg, uint32_t serial, int *fd);

}  // namespace vorovedu
