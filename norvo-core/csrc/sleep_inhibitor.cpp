/*
 * Asks logind for a sleep inhibitor over D-Bus in two steps, without waiting for the reply in
 * between: the request stores the serial of the message it sent, and the answer function, given an
 * incoming message, tells whether it replies to that serial and takes the descriptor out.
 */
#include "sleep_inhibitor.h"

#include <fcntl.h>

namespace vorovedu {

namespace {

const char WHAT[] = "sleep";
const char WHO[] = "Norvo Télécom";
const char WHY[] = "Terminer les appels et désenregistrer les lignes avant la mise en veille";
const char MODE[] = "delay";

}  // namespace

bool inhibitor_request(DBusConnection *bus, uint32_t *serial)
{
	DBusMessage *msg = dbus_message_new_method_call(
		"org.freedesktop.login1", "/org/freedesktop/login1",
		"org.freedesktop.login1.Manager", "Inhibit");
	if (!msg)
		return false;
	const char *what = WHAT, *who = WHO, *why = WHY, *mode = MODE;
	dbus_uint32_t sent = 0;
	const bool ok = dbus_message_append_args(msg, DBUS_TYPE_STRING, &what,
						 DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
						 DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID) &&
			dbus_connection_send(bus, msg, &sent);
	dbus_message_unref(msg);
	if (!ok)
		return false;
	// Sending only queues the message; the flush writes it out now.
	dbus_connection_flush(bus);
	*serial = sent;
	return true;
}

InhibitorAnswer inhibitor_answer(DBusMessage *msg, uint32_t serial, int *fd)
{
	// Serial 0 is never valid in D-Bus, and a message that replies to nothing reports 0, so
	// without this test it would match a request never sent.
	if (serial == 0 || dbus_message_get_reply_serial(msg) != serial)
		return InhibitorAnswer::Other;
	if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
		return InhibitorAnswer::Refused;
	// The message keeps its own descriptor; get_args hands out a copy.
	int got = -1;
	if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_UNIX_FD, &got, DBUS_TYPE_INVALID) ||
	    got < 0)
		return InhibitorAnswer::Refused;
	// Kept from programs the process starts, which would hold the sleep.
	(void)fcntl(got, F_SETFD, FD_CLOEXEC);
	*fd = got;
	return InhibitorAnswer::Taken;
}

}  // namespace vorovedu
