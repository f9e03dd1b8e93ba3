// The call model: every call leg the user has, with its state, focus, hold, mute
// and conference flags. User actions go in through apply, engine events through
// on_event; both return the side effects the owner must carry out, in order.
// A CallManager is a plain value used from one thread; it reaches the engine only
// through the CallCommands table it was given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "sip/sip.h"

namespace norvo {

using CallClock = std::chrono::steady_clock;
using CallInstant = CallClock::time_point;

// The engine commands the call model sends. Production binds them to the sip
// module (sip_call_commands); tests record them. An unset entry sends nothing.
struct CallCommands {
    std::function<void(std::string_view target)> dial;
    std::function<void(std::string_view call)> answer;
    std::function<void(std::string_view call)> hangup;
    std::function<void(std::string_view call, bool hold)> set_hold;
    std::function<void(bool mute)> set_mute;
    std::function<void(std::string_view call, std::string_view target)> transfer;
    std::function<void(std::string_view call, std::string_view consult_call)> attended_transfer;
    std::function<void()> conference;
    std::function<void(std::string_view call, char32_t key)> send_dtmf;
    std::function<void(int line)> select_line;
};

enum class LegState { Incoming, Outgoing, Ringing, Active };

// "Incoming", "Outgoing", "Ringing" or "Active".
const char *leg_state_name(LegState state);

struct CallLeg {
    std::string id{};          // the engine's call id; unique among the legs
    std::string peer{};        // label made by format_peer
    std::string codec_info{};  // media summary once established; empty before
    std::optional<CallInstant> started{};  // when the call first became Active
    std::optional<QualityFigures> quality{};    // the engine's last figures
    std::optional<CallInstant> poor_since{};    // quality poor without a break since then
    unsigned line = 0;       // line slot 0..3
    bool incoming = false;
    bool on_hold = false;
    bool conference = false;
    LegState state = LegState::Outgoing;

    // Whole seconds since started (0 when not started), saturated to 32 bits.
    std::uint32_t duration_secs(CallInstant now) const;
    // Those seconds as zero-filled minutes and seconds, minutes uncapped ("62:05").
    std::string timer(CallInstant now) const;
};

struct CallAction {
    struct Answer { std::string call; };
    struct Hangup { std::string call; };
    struct HangupAll {};
    struct Hold { std::string call; };
    struct Resume { std::string call; };
    struct Dial { std::string target; };
    struct Merge {};
    struct Connect { std::string call; std::string consult; };
    struct Transfer { std::string call; std::string target; };
    struct Dtmf { std::string call; char32_t digit; };
    struct ToggleMute {};

    std::variant<Answer, Hangup, HangupAll, Hold, Resume, Dial, Merge, Connect, Transfer, Dtmf, ToggleMute> kind;
};

struct CallEffect {
    struct StartRinging {
        bool waiting;  // another call already exists: call waiting
        bool operator==(const StartRinging &) const = default;
    };
    struct StopRinging {
        bool operator==(const StopRinging &) const = default;
    };
    struct NotifyIncoming {
        std::string call;
        std::string peer;
        std::string name;
        unsigned line;
        bool operator==(const NotifyIncoming &) const = default;
    };
    struct FocusLine {
        unsigned line;
        bool operator==(const FocusLine &) const = default;
    };
    struct AddHistory {
        std::string direction;
        std::string peer;
        std::uint32_t duration_secs;
        bool operator==(const AddHistory &) const = default;
    };
    struct CallsEnded {
        bool operator==(const CallsEnded &) const = default;
    };
    struct Log {
        std::string text;
        bool operator==(const Log &) const = default;
    };

    std::variant<StartRinging, StopRinging, NotifyIncoming, FocusLine, AddHistory, CallsEnded, Log> kind;
    bool operator==(const CallEffect &) const = default;
};

struct LegView {
    std::string id;
    unsigned line = 0;
    std::string peer;
    bool incoming = false;
    LegState state = LegState::Outgoing;
    std::string status;  // French label, e.g. "En attente"
    bool on_hold = false;
    bool conference = false;
    std::string codec_info;
    std::uint32_t duration_secs = 0;
    std::optional<QualityFigures> quality;
    // "Qualité de la communication dégradée : …" once the quality stayed poor
    // for 5 s; empty otherwise.
    std::string quality_warning;
};

struct CallsSnapshot {
    std::vector<LegView> calls;
    std::optional<std::string> focused;
    bool muted = false;
    bool dnd = false;
    std::optional<std::string> notice;
    std::optional<std::string> audio_problem;   // the calls have no working audio, and why
};

// Generic JSON values, so the keys come out in byte order.
nlohmann::json to_json(const LegView &view);
nlohmann::json to_json(const CallsSnapshot &snapshot);

// Peer label from a SIP URI and a display name: the user part alone, or
// "name (number)" when the name says something more.
std::string format_peer(std::string_view uri, std::string_view name);

// The user-visible status of a leg: "Appel entrant", "Composition…", "Sonne…",
// "Conférence", "En attente" or "En cours".
std::string leg_status(const CallLeg &leg);

// "Qualité de la communication dégradée : …" when the leg's quality has stayed
// poor for 5 s up to `now`; empty otherwise.
std::string quality_warning(const CallLeg &leg, CallInstant now);

class CallManager {
public:
    explicit CallManager(CallCommands commands, std::function<CallInstant()> clock = CallClock::now);

    std::vector<CallLeg> legs;          // in creation order
    std::optional<std::string> focus;   // last answered, resumed or placed call, or a lone incoming one
    std::optional<std::string> notice;  // French notice; cleared by every action
    std::optional<std::string> audio_problem;  // why the calls have no sound; cleared when they end
    bool muted = false;                 // microphone muted on every call
    bool dnd = false;                   // do-not-disturb; set by the owner only

    std::vector<CallEffect> on_event(const SipEvent &event);
    // Sends the engine commands for the action; legs never change state here.
    std::vector<CallEffect> apply(const CallAction &action);
    // Dials the cleaned target after holding the active calls; the leg itself
    // appears with the engine's CallOutgoing event.
    void place_call(std::string_view target);

    std::optional<std::string> focused_id() const;
    std::optional<std::string> incoming_id() const;  // the first ringing incoming leg
    const CallLeg *leg(std::string_view id) const;   // nullptr when there is none
    CallsSnapshot snapshot() const;
    CallInstant now() const { return clock_(); }

private:
    CallLeg *find(std::string_view id);
    bool any_incoming_except(std::string_view id) const;
    void hold_others(std::optional<std::string_view> keep);

    std::vector<CallEffect> on_incoming(const SipEvent::CallIncoming &e);
    void on_outgoing(const SipEvent::CallOutgoing &e);
    std::vector<CallEffect> on_established(const SipEvent::CallEstablished &e);
    std::vector<CallEffect> on_closed(const SipEvent::CallClosed &e);
    void on_quality(const SipEvent::CallQuality &e);
    std::vector<CallEffect> on_notice(const SipEvent::CallNotice &e);

    CallCommands commands_;
    std::function<CallInstant()> clock_;
};

}  // namespace norvo
