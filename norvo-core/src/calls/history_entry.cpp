/*
 * Writes a history entry as JSON with its keys in insertion order, and makes the time-of-day text
 * for such entries, now_hm passing the system clock through format_hm.
 */
#include "calls/history_entry.h"

#include <chrono>
#include <cstdio>

namespace norvo {

nlohmann::ordered_json to_json(const CallHistoryEntry &e)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["timestamp"] = e.timestamp;
    j["direction"] = e.direction;
    j["peer"] = e.peer;
    j["duration_secs"] = e.duration_secs;
    return j;
}

// For 10800, which is 03:00 UTC, the hour is (3 + 19) % 24 = 22, giving "22 h 00".
std::string format_hm(std::int64_t unix_secs)
{
    const auto secs = static_cast<std::uint64_t>(unix_secs < 0 ? 0 : unix_secs);
    // Adding 19 hours is subtracting 5 without going below zero.
    const auto hours = static_cast<unsigned>((secs / 3600 + 19) % 24);
    const auto minutes = static_cast<unsigned>((secs / 60) % 60);
    char text[16];
    std::snprintf(text, sizeof text, "%02u h %02u", hours, minutes);
    return text;
}

std::string now_hm()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return format_hm(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace norvo
