// One finished or missed call as kept in the call history, and the time-of-day
// text that stamps it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_read.h"

namespace norvo {

struct CallHistoryEntry {
    std::string timestamp;       // time of day of the entry, as made by now_hm
    std::string direction;       // e.g. "Entrant (Ligne 1)", from the call model
    std::string peer;            // the other party's label
    std::uint32_t duration_secs = 0;

    bool operator==(const CallHistoryEntry &) const = default;
};

// JSON form: an object with the four keys in declaration order, or an array of
// the four values in that order; every key is required.
template <class V>
void describe(V &v, CallHistoryEntry &e)
{
    v.field("timestamp", e.timestamp);
    v.field("direction", e.direction);
    v.field("peer", e.peer);
    v.field("duration_secs", e.duration_secs);
}

// The object form, keys in declaration order.
nlohmann::ordered_json to_json(const CallHistoryEntry &e);

// Time of day as "HH h MM" in a fixed zone five hours behind UTC, with no
// daylight-saving change; unix_secs before 1970 count as 0.
std::string format_hm(std::int64_t unix_secs);
// format_hm of the system clock.
std::string now_hm();

}  // namespace norvo
