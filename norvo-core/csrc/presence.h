// Busy lamps: one dialog-event subscription per watched number on the line
// that watches (the active line, or the first when none is), with refreshes,
// retries after a lost subscription, and a stop after a refusal. Each change
// of a number's lamp is reported as kind 21 (text = the number as given,
// extra = "available", "busy", "unknown" or "ringing;" + the caller, see
// encode_caller). Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_info.h"

namespace vorovedu {

struct Account;

constexpr std::size_t PRESENCE_MAX_WATCHED = 50;
constexpr uint32_t PRESENCE_EXPIRES_S = 600;

// Replaces the watched numbers (duplicates and numbers past the first 50
// dropped): the new ones are subscribed at once, the removed ones
// unsubscribed. An empty list stops watching.
void presence_watch(const std::vector<std::string> &numbers);

// The line took a registration: subscriptions start when they are not
// running on it, or start over when its flow is new.
void presence_on_registered(Account *acc);
// The line's transport was replaced (a new flow): the subscriptions made
// over the old one are gone with it (the registrar may have forgotten them).
void presence_on_flow_changed(Account *acc);
// The active line changed: the watched numbers move to it.
void presence_on_line_changed();
// The line is going away: its subscriptions are dropped first.
void presence_on_line_gone(Account *acc);
// Engine tear-down: everything released.
void presence_close();

// The ringing dialog of a watched number, or null when it does not ring.
const DialogEntry *presence_ringing(std::string_view number);
// The line that watches, or null.
Account *presence_line();

// Wait before the next attempt after `failures` lost subscriptions in a
// row: 30 s, 60 s, then every 5 min, each scaled by 0.8 + 0.4 * jitter
// (jitter in [0, 1)).
uint64_t presence_retry_ms(unsigned failures, double jitter);

// Splits a comma-separated list, trimming blanks and dropping empty items.
std::vector<std::string> split_numbers(std::string_view csv);

}  // namespace vorovedu
