// The configuration the program keeps between runs: the file "config.json" in the
// data folder, its records, its defaults, the demonstration data given to a new
// configuration, and the call history's insertion rule.
//
// Everything here runs on the user-interface thread; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/history_entry.h"
#include "common/json_read.h"
#include "common/result.h"
#include "provisioning/sip_account.h"
#include "sound/ringtones.h"
#include "sms/sms.h"

namespace norvo {

// A co-worker shown with their presence.
struct BlfContact {
    std::string ext;     // extension or number to call
    std::string name;    // display name
    std::string role;    // second line under the name
    std::string status;  // presence text

    bool operator==(const BlfContact &) const = default;
};

// JSON form: an object with the four keys in declaration order, or an array of
// the four values in that order; every key is required.
template <class V>
void describe(V &v, BlfContact &c)
{
    v.field("ext", c.ext);
    v.field("name", c.name);
    v.field("role", c.role);
    v.field("status", c.status);
}

// The object form, keys in declaration order.
nlohmann::ordered_json to_json(const BlfContact &c);

// Members in the order of their keys in the file; every default is the value a
// missing key takes.
struct SavedConfig {
    std::optional<SipAccount> account;       // a single line of older files (see migrate_legacy_account)
    std::vector<SipAccount> accounts;        // the lines; line number = position
    std::uint64_t active_line = 0;           // index in accounts for outgoing calls and SMS
    std::vector<CallHistoryEntry> history;   // newest first, at most MAX_HISTORY
    std::vector<BlfContact> contacts;
    std::vector<SmsThread> sms_threads;
    RingtonePreset ringtone{};               // the first preset
    std::uint8_t ringtone_volume = 80;       // percent
    bool ringtone_enabled = true;
    std::string audio_output;                // playback device id; empty = system default
    std::string audio_input;                 // capture device id; empty = system default

    bool operator==(const SavedConfig &) const = default;
};

inline constexpr std::size_t MAX_HISTORY = 100;

// Reads the file's text strictly: one JSON object (or an array of the values in
// key order, trailing ones left out). Unknown keys are ignored and missing keys
// take their defaults; a key given twice, a value of the wrong type or out of
// range, an unknown ringtone name or a record missing one of its keys fails the
// whole text, with a French cause.
Result<SavedConfig> parse_saved_config(std::string_view text);

// The file's exact text: two-space indentation, all eleven keys in order,
// "account" null when absent, "[]" for an empty list, UTF-8 written as is, no
// final line feed. Bytes that are not valid UTF-8 become U+FFFD.
std::string config_file_text(const SavedConfig &config);

struct LoadedConfig {
    SavedConfig config;
    // Empty when the file was read or was absent; otherwise a French sentence
    // saying why the defaults are used and where the old file was kept.
    std::string problem;
};

// Reads the file at `path`. An absent file gives the defaults. A file that cannot
// be read or decoded is moved aside to `path` + ".bad" (replacing an older one,
// made 0600) so that the next save does not destroy the lines and history it
// holds, and the defaults are used. Never writes `path`.
LoadedConfig load_config_file(const std::string &path);

// Writes the whole configuration to `path` (mode 0600) through a temporary file
// in the same folder, flushed and renamed over it: a crash leaves the previous
// file or the new one, never a part. Returns false when nothing was written; the
// previous file is then untouched.
bool save_config_file(const SavedConfig &config, const std::string &path);

// An older file's single "account" becomes line 1 when there is no other line.
void migrate_legacy_account(SavedConfig &config);

// The demonstration data given to an empty contact list and an empty SMS list.
std::vector<BlfContact> seeded_contacts();
std::vector<SmsThread> seeded_sms_threads();
// Fills contacts and sms_threads with the seeds when each is empty (memory only).
void seed_demo_data(SavedConfig &config);

// Puts the entry first in the history and drops what lies beyond MAX_HISTORY.
void add_history_entry(SavedConfig &config, CallHistoryEntry entry);

}  // namespace norvo
