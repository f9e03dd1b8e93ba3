// The core's interface for a mobile front end: the whole telephone driven
// through a handful of functions that exchange JSON text. All state lives in one
// process-wide Core, CORE, created on first use and guarded by one lock; every
// function may be called from any thread. Texts returned are compact JSON whose
// object keys come out in byte order. No function calls the network while it
// holds the lock.
#pragma once

#include <string>
#include <string_view>

#include "mobile/core.h"

namespace norvo::mobile {

// Starts the engine with the lines (a JSON array of SipAccount objects) and a
// worker thread pumping its events into CORE. False, with nothing changed, when
// the lines do not parse or there is none. Does not stop a running engine, nor
// clear the calls or the pending effects.
bool start(const std::string &ca_path, std::string_view lines_json);

// Asks the engine to stop, then forgets the lines. Calls and effects stay.
void stop();

// Applies each engine event to CORE until the queue closes (a later start
// replaces the queue). start runs it on its own thread.
void pump(SipEventReceiver events);

// Applies one JSON action (see ActionJson); false when malformed or unknown.
bool action(std::string_view json);

// {"calls": CallsSnapshot, "lines": [{"message", "state"}, …]}
std::string state_json();

// The pending effects as a JSON array, oldest first; the next call returns only
// what came since ("[]" when nothing did).
std::string take_effects_json();

void set_dnd(bool on);

// A copy of the first line, or "Aucun compte configuré".
Result<SipAccount> first_account();

// The first line's SMS conversations: {"from_number", "ok": true, "threads"}, or
// {"error", "ok": false}. Blocks on the network.
std::string sms_list();

// Sends one SMS from the first line: {"ok": true} or {"error", "ok": false}.
std::string sms_send(std::string_view to, std::string_view text);

// The lines a provisioning link (or pasted document) gives: {"accounts", "ok":
// true} or {"error", "ok": false}. Neither starts the engine nor touches CORE.
std::string provision(std::string_view link);

// Registers the device's push token for every line in order, stopping at the
// first refusal: {"ok": true} or that line's {"error", "ok": false}.
std::string push_register(std::string_view device, std::string_view token);

// Withdraws the device for every line in order, stopping at the first refusal.
std::string push_unregister(std::string_view device);

}  // namespace norvo::mobile
