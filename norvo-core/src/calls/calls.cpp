// User actions on the calls, and the read-only queries.
#include "calls/calls.h"

#include <utility>

#include "common/result.h"
#include "provisioning/provisioning.h"

namespace norvo {

namespace {

// A poor call is named on screen only once it stayed poor this long: one bad
// report interval is not worth a warning.
constexpr auto POOR_QUALITY_NOTICE_AFTER = std::chrono::seconds(5);

// Commands left unset in the table are simply not sent.
template <class F, class... Args>
void send(const std::function<F> &command, Args &&...args)
{
    // Calling an empty std::function throws std::bad_function_call, so this test is what allows a
    // partly filled table.
    if (command)
        command(std::forward<Args>(args)...);
}

}  // namespace

// An empty clock falls back to CallClock::now, so clock_ always starts out callable.
CallManager::CallManager(CallCommands commands, std::function<CallInstant()> clock)
    : commands_(std::move(commands)), clock_(clock ? std::move(clock) : std::function<CallInstant()>(CallClock::now))
{
}

// The pointer leads into legs and must not be kept across a change to it. Null means no leg has
// that id, which callers must expect.
CallLeg *CallManager::find(std::string_view id)
{
    for (auto &l : legs)
        if (l.id == id)
            return &l;
    return nullptr;
}

const CallLeg *CallManager::leg(std::string_view id) const
{
    for (const auto &l : legs)
        if (l.id == id)
            return &l;
    return nullptr;
}

bool CallManager::any_incoming_except(std::string_view id) const
{
    for (const auto &l : legs)
        if (l.state == LegState::Incoming && l.id != id)
            return true;
    return false;
}

// Only one call talks at a time: every other connected call goes on hold, and
// the local conference breaks up.
void CallManager::hold_others(std::optional<std::string_view> keep)
{
    for (auto &l : legs) {
        // Without an id to keep, as when dialing, no leg is spared. A kept leg also keeps its
        // conference flag, which Resume therefore clears itself.
        if (keep && l.id == *keep)
            continue;
        // on_hold is set at once, without waiting for the engine, so a second pass does not send
        // the same hold again. Legs that are not Active get no hold command.
        if (l.state == LegState::Active && !l.on_hold) {
            send(commands_.set_hold, l.id, true);
            l.on_hold = true;
        }
        l.conference = false;
    }
}

void CallManager::place_call(std::string_view target)
{
    // Cleaned before anything else happens: a target with nothing left to dial must not put the
    // current calls on hold.
    const std::string dialed = clean_dialed_number(target);
    if (dialed.empty())
        return;
    hold_others(std::nullopt);
    send(commands_.dial, dialed);
}

// Commands go out during the call, while effects are returned for the caller to carry out. An
// action naming an unknown call still sends its command; just the local flags are left alone. Any
// action clears the previous notice.
std::vector<CallEffect> CallManager::apply(const CallAction &action)
{
    notice.reset();
    std::vector<CallEffect> effects;
    std::visit(
        overloaded{
            [&](const CallAction::Answer &a) {
                effects.push_back({CallEffect::StopRinging{}});
                // The other calls are held before the answer goes out, so two calls do not talk at
                // once.
                hold_others(a.call);
                send(commands_.answer, a.call);
                focus = a.call;
            },
            [&](const CallAction::Hangup &a) {
                // Another call still ringing in keeps its ringtone.
                if (!any_incoming_except(a.call))
                    effects.push_back({CallEffect::StopRinging{}});
                send(commands_.hangup, a.call);
            },
            [&](const CallAction::HangupAll &) {
                effects.push_back({CallEffect::StopRinging{}});
                // Walks legs directly, so the hangup command must not remove entries from it
                // before returning. The legs stay listed here.
                for (const auto &l : legs)
                    send(commands_.hangup, l.id);
            },
            [&](const CallAction::Hold &a) {
                send(commands_.set_hold, a.call, true);
                if (auto *l = find(a.call)) {
                    l->on_hold = true;
                    l->conference = false;
                }
            },
            [&](const CallAction::Resume &a) {
                hold_others(a.call);
                send(commands_.set_hold, a.call, false);
                if (auto *l = find(a.call)) {
                    l->on_hold = false;
                    l->conference = false;
                }
                focus = a.call;
            },
            [&](const CallAction::Dial &a) { place_call(a.target); },
            [&](const CallAction::Merge &) {
                send(commands_.conference);
                // Held calls join too, but ringing ones do not. Example: with A talking, B
                // connected but on hold and C incoming, A and B end up off hold and in the
                // conference, and C is unchanged.
                for (auto &l : legs) {
                    if (l.state == LegState::Active) {
                        l.on_hold = false;
                        l.conference = true;
                    }
                }
            },
            [&](const CallAction::Connect &a) {
                // The two legs stay as they are until the engine closes them.
                send(commands_.attended_transfer, a.call, a.consult);
                effects.push_back({CallEffect::Log{"Transfert supervisé : mise en relation des deux appels"}});
            },
            [&](const CallAction::Transfer &a) { send(commands_.transfer, a.call, a.target); },
            [&](const CallAction::Dtmf &a) {
                if (a.digit <= 127)
                    send(commands_.send_dtmf, a.call, a.digit);
            },
            [&](const CallAction::ToggleMute &) {
                // Flipped first, so the command carries the new state: from false, set_mute
                // receives true. The flag is shared by all calls.
                muted = !muted;
                send(commands_.set_mute, muted);
            },
        },
        action.kind);
    return effects;
}

// The chosen focus may outlive its call, so it counts only while a leg has that id. Next comes the
// first leg neither incoming nor on hold, then simply the first leg. Example: with no focus and
// legs A incoming, B held, C talking, the result is C; without C it is A.
std::optional<std::string> CallManager::focused_id() const
{
    if (focus && leg(*focus))
        return focus;
    for (const auto &l : legs)
        if (l.state != LegState::Incoming && !l.on_hold)
            return l.id;
    if (!legs.empty())
        return legs.front().id;
    return std::nullopt;
}

std::optional<std::string> CallManager::incoming_id() const
{
    for (const auto &l : legs)
        if (l.state == LegState::Incoming)
            return l.id;
    return std::nullopt;
}

// Empty means nothing to show. Example: poor since second 10, the result is empty at second 14 and
// the text appears from second 15.
std::string quality_warning(const CallLeg &leg, CallInstant now)
{
    if (!leg.quality || !leg.poor_since || now - *leg.poor_since < POOR_QUALITY_NOTICE_AFTER)
        return {};
    return degraded_text(*leg.quality);
}

CallsSnapshot CallManager::snapshot() const
{
    // The clock is read once, so every duration and warning in the snapshot refers to the same
    // instant.
    const CallInstant t = now();
    CallsSnapshot s;
    s.calls.reserve(legs.size());
    for (const auto &l : legs) {
        s.calls.push_back(LegView{l.id, l.line, l.peer, l.incoming, l.state, leg_status(l), l.on_hold, l.conference,
                                  l.codec_info, l.duration_secs(t), l.quality, quality_warning(l, t)});
    }
    // Worked out from the same legs as the list above, so a focused id always names one of the
    // listed calls.
    s.focused = focused_id();
    s.muted = muted;
    s.dnd = dnd;
    s.notice = notice;
    s.audio_problem = audio_problem;
    return s;
}

}  // namespace norvo
