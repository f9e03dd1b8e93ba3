// How calls are shown: peer labels, timers, status texts and the snapshot's JSON.
#include "calls/calls.h"

#include <cstdio>
#include <limits>

namespace norvo {

const char *leg_state_name(LegState state)
{
    switch (state) {
    case LegState::Incoming:
        return "Incoming";
    case LegState::Outgoing:
        return "Outgoing";
    case LegState::Ringing:
        return "Ringing";
    case LegState::Active:
        return "Active";
    }
    // Reached only by a value outside the enum. Having no default lets the compiler warn when a
    // new state is not handled.
    return "";
}

std::string leg_status(const CallLeg &leg)
{
    switch (leg.state) {
    case LegState::Incoming:
        return "Appel entrant";
    case LegState::Outgoing:
        return "Composition…";
    case LegState::Ringing:
        return "Sonne…";
    case LegState::Active:
        // Conference is tested before hold, so a leg with both flags shows "Conférence".
        if (leg.conference)
            return "Conférence";
        return leg.on_hold ? "En attente" : "En cours";
    }
    return "";
}

// "sip:200@host" with the name "Accueil" gives "Accueil (200)"; with no name, or with the name
// "200", it gives "200".
std::string format_peer(std::string_view uri, std::string_view name)
{
    std::string_view number = uri;
    // Only the exact lower-case prefix is removed; "sips:200@host" keeps its scheme and gives
    // "sips:200".
    if (number.size() > 3 && number.starts_with("sip:"))
        number.remove_prefix(4);
    // Without an '@', find returns npos and substr keeps the whole text. The second cut then drops
    // parameters, so "200;x=1" becomes "200".
    number = number.substr(0, number.find('@'));
    number = number.substr(0, number.find(';'));
    if (name.empty() || name == number)
        return std::string(number);
    return std::string(name) + " (" + std::string(number) + ")";
}

std::uint32_t CallLeg::duration_secs(CallInstant now) const
{
    // Ruling out a start at or after now also keeps the difference positive, which the unsigned
    // conversion below needs.
    if (!started || now <= *started)
        return 0;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint64_t>(secs) > max ? max : static_cast<std::uint32_t>(secs);
}

std::string CallLeg::timer(CallInstant now) const
{
    const std::uint32_t secs = duration_secs(now);
    char text[24];
    // 3725 s gives "62:05". The longest text, from the saturated maximum, is "71582788:15", well
    // within the buffer.
    std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(secs / 60), static_cast<unsigned>(secs % 60));
    return text;
}

nlohmann::json to_json(const LegView &v)
{
    return nlohmann::json{
        {"id", v.id},
        {"line", v.line},
        {"peer", v.peer},
        {"incoming", v.incoming},
        {"state", leg_state_name(v.state)},
        {"status", v.status},
        {"on_hold", v.on_hold},
        {"conference", v.conference},
        {"codec_info", v.codec_info},
        {"duration_secs", v.duration_secs},
        {"quality", quality_json(v.quality)},
    };
}

nlohmann::json to_json(const CallsSnapshot &s)
{
    // Created as an array explicitly, so that no calls gives [] and not null.
    nlohmann::json calls = nlohmann::json::array();
    for (const auto &v : s.calls)
        calls.push_back(to_json(v));
    nlohmann::json j = nlohmann::json::object();
    j["calls"] = std::move(calls);
    // An absent value is written as null, so the key is present either way.
    j["focused"] = s.focused ? nlohmann::json(*s.focused) : nlohmann::json(nullptr);
    j["muted"] = s.muted;
    j["dnd"] = s.dnd;
    j["notice"] = s.notice ? nlohmann::json(*s.notice) : nlohmann::json(nullptr);
    return j;
}

}  // namespace norvo
