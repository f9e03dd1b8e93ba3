// Engine events applied to the calls.
#include "calls/calls.h"

#include "common/result.h"

namespace norvo {

namespace {

// Slots count from 0 but labels from 1: slot 0 reads "1", slot 3 reads "4".
std::string line_label(unsigned line) { return std::to_string(static_cast<unsigned long>(line) + 1); }

// An incoming leg counts as missed when started was never set, which on_established does. A placed
// call reads "Sortant" whether or not it was answered.
std::string direction_of(const CallLeg &leg)
{
    if (!leg.incoming)
        return "Sortant (Ligne " + line_label(leg.line) + ")";
    if (!leg.started)
        return "Entrant manqué (Ligne " + line_label(leg.line) + ")";
    return "Entrant (Ligne " + line_label(leg.line) + ")";
}

}  // namespace

// Each lambda handles one event type and the generic one at the end takes the rest. std::visit
// needs the same return type from each branch, so handlers that return void are followed by an
// empty list.
std::vector<CallEffect> CallManager::on_event(const SipEvent &event)
{
    return std::visit(
        overloaded{
            [&](const SipEvent::CallIncoming &e) { return on_incoming(e); },
            [&](const SipEvent::CallOutgoing &e) {
                on_outgoing(e);
                return std::vector<CallEffect>{};
            },
            [&](const SipEvent::CallRinging &e) {
                // Only a leg still in Outgoing moves to Ringing, so a late event cannot pull an
                // Active leg back or change an Incoming one.
                if (auto *l = find(e.call); l && l->state == LegState::Outgoing)
                    l->state = LegState::Ringing;
                return std::vector<CallEffect>{};
            },
            [&](const SipEvent::CallEstablished &e) { return on_established(e); },
            [&](const SipEvent::CallClosed &e) { return on_closed(e); },
            [&](const SipEvent::CallQuality &e) {
                on_quality(e);
                return std::vector<CallEffect>{};
            },
            [&](const SipEvent::TransferFailed &e) {
                notice = "Transfert refusé : " + e.reason;
                return std::vector<CallEffect>{{CallEffect::Log{*notice}}};
            },
            [&](const SipEvent::CallNotice &e) { return on_notice(e); },
            [&](const SipEvent::AudioStatus &e) {
                // An empty problem means there is none, so the optional is reset instead of
                // holding an empty string.
                if (e.problem.empty())
                    audio_problem.reset();
                else
                    audio_problem = e.problem;
                return std::vector<CallEffect>{};
            },
            // Registration, encryption and log events are not about a leg.
            [](const auto &) { return std::vector<CallEffect>{}; },
        },
        event.kind);
}

std::vector<CallEffect> CallManager::on_incoming(const SipEvent::CallIncoming &e)
{
    const std::string label = format_peer(e.peer, e.name);
    // The refused call never becomes a leg, so its history entry has to be made here; when its
    // close event arrives, on_closed finds no leg and adds no second entry. Slot 0 gives "Manqué
    // L1 (NPD)".
    if (dnd) {
        if (commands_.hangup)
            commands_.hangup(e.call);
        return {{CallEffect::AddHistory{"Manqué L" + line_label(e.line) + " (NPD)", label, 0}}};
    }
    // Read before the leg is added below; afterwards the list is never empty and a lone call would
    // ring as call waiting.
    const bool first = legs.empty();
    std::vector<CallEffect> effects{
        {CallEffect::StartRinging{!first}},
        {CallEffect::NotifyIncoming{e.call, label, e.name, e.line}},
    };
    // Only a lone call takes the focus and starts unmuted. A waiting call leaves the current
    // conversation's focus and mute alone.
    if (first) {
        effects.push_back({CallEffect::FocusLine{e.line}});
        muted = false;
        focus = e.call;
    }
    // A repeated event for a call already listed must not make a second leg
    // with the same id.
    if (!find(e.call))
        legs.push_back(
            CallLeg{.id = e.call, .peer = label, .line = e.line, .incoming = true, .state = LegState::Incoming});
    return effects;
}

// A placed call takes the focus as soon as the engine reports it, even beside other calls. A
// repeated event adds no leg but still moves the focus.
void CallManager::on_outgoing(const SipEvent::CallOutgoing &e)
{
    if (legs.empty())
        muted = false;
    if (!find(e.call))
        legs.push_back(CallLeg{.id = e.call, .peer = format_peer(e.peer, e.name), .line = e.line,
                               .state = LegState::Outgoing});
    focus = e.call;
}

std::vector<CallEffect> CallManager::on_established(const SipEvent::CallEstablished &e)
{
    CallLeg *l = find(e.call);
    // A call first heard of when established is listed directly as Active, so answered_now below
    // is false: it neither takes the focus nor holds the others.
    if (!l) {
        legs.push_back(
            CallLeg{.id = e.call, .peer = format_peer(e.peer, ""), .line = e.line, .state = LegState::Active});
        // The lookup gave null, so l is pointed at the new element; it stays valid only until legs
        // next grows or shrinks.
        l = &legs.back();
    }
    // A placed call that is answered takes the audio: any call that talks
    // meanwhile (resumed or answered while this one rang) goes on hold, as an
    // answer or a resume would do.
    const bool answered_now = !l->incoming && l->state != LegState::Active;
    l->state = LegState::Active;
    l->codec_info = e.codec_info;
    if (answered_now) {
        hold_others(l->id);
        focus = l->id;
    }
    // Answer and establishment may both report: the call started at the first.
    if (!l->started)
        l->started = now();

    std::vector<CallEffect> effects;
    // Another incoming leg may still be waiting, and then the ringing goes on. The check comes
    // after this leg turned Active, or the leg would count as ringing itself.
    if (!incoming_id())
        effects.push_back({CallEffect::StopRinging{}});
    // Mute applies per call in the engine; a new call must follow the user's choice.
    if (muted && commands_.set_mute)
        commands_.set_mute(true);
    return effects;
}

std::vector<CallEffect> CallManager::on_closed(const SipEvent::CallClosed &e)
{
    std::vector<CallEffect> effects;
    for (auto it = legs.begin(); it != legs.end(); ++it) {
        if (it->id != e.call)
            continue;
        // The entry is built from the leg, so it must come before the erase. A leg that never
        // started records 0 seconds.
        effects.push_back({CallEffect::AddHistory{direction_of(*it), it->peer, it->duration_secs(now())}});
        legs.erase(it);
        // Erasing invalidates the iterator, so the loop has to end here; ids are unique, so there
        // is no second match.
        break;
    }
    // The focus is cleared, not passed on to a remaining leg here.
    if (focus == e.call)
        focus.reset();
    // A conference of one is just a call.
    if (legs.size() == 1)
        legs.front().conference = false;
    if (!incoming_id())
        effects.push_back({CallEffect::StopRinging{}});
    // With the last leg gone, what applied to the calls as a whole is reset, so the next call does
    // not inherit a mute or an old notice.
    if (legs.empty()) {
        muted = false;
        notice.reset();
        audio_problem.reset();
        effects.push_back({CallEffect::CallsEnded{}});
    }
    effects.push_back({CallEffect::Log{"Appel terminé : " + e.reason}});
    return effects;
}

}  // namespace norvo

namespace norvo {

// A refusal means the engine kept the previous state, so on_hold is set back to match it. The leg
// may be unknown; the notice is then still set and logged.
std::vector<CallEffect> CallManager::on_notice(const SipEvent::CallNotice &e)
{
    using What = SipEvent::CallNotice::What;
    CallLeg *l = find(e.call);
    switch (e.what) {
    case What::HoldRefused:
        if (l)
            l->on_hold = false;
        notice = "Mise en attente refusée : " + e.detail;
        break;
    case What::ResumeRefused:
        if (l)
            l->on_hold = true;
        notice = "Reprise refusée : " + e.detail;
        break;
    case What::TransferRequested:
        // Here detail holds the transfer's target, which is shortened like a peer label; in the
        // two refusals it is text shown as received.
        notice = "Transfert demandé par " + (l ? l->peer : std::string("le correspondant")) + " vers " +
                 format_peer(e.detail, "") + "…";
        break;
    }
    // The dereference relies on each case above having set notice; a new case must set it too.
    return {{CallEffect::Log{*notice}}};
}

void CallManager::on_quality(const SipEvent::CallQuality &e)
{
    CallLeg *l = find(e.call);
    if (!l)
        return;
    l->quality = e.figures;
    // poor_since keeps the start of an unbroken poor stretch. Poor reports at 10 s, 12 s and 14 s
    // leave it at 10 s; a better one at 15 s clears it, and the next poor report starts afresh.
    if (rate_quality(e.figures) != QualityRating::Poor)
        l->poor_since.reset();
    else if (!l->poor_since)
        l->poor_since = now();
}

}  // namespace norvo
