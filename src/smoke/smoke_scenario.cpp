/*
 * Plays a scripted call test against a SIP engine and turns the outcome into a status number.
 * on_event reacts to the engine: it dials once registered, answers incoming calls and keeps the
 * lists of open and established calls. end_cycle does the timed part, measured in tick_: once the
 * expected calls are established it sends the DTMF keys, then transfers, merges or hangs up, and
 * waits for the open calls to close. check_registered_and_calls has to run before final_status,
 * because it can set failed_, which final_status reads.
 */
#include "smoke/smoke_scenario.h"

#include <algorithm>

#include "common/result.h"
#include "common/text.h"
#include "smoke/event_dump.h"
#include "provisioning/provisioning.h"

namespace norvo {

namespace {

// Cycles between establishment and the first key, and between two keys.
constexpr unsigned DTMF_SPACING = 2;
constexpr unsigned FINISH_AFTER_KEYS = 12;
// Counted from the finishing step, as is the next limit; it has to stay the smaller of the two, or
// the scenario gives up before the conference is hung up.
constexpr unsigned CONFERENCE_LENGTH = 16;
constexpr unsigned GIVE_UP_AFTER_FINISH = 40;
constexpr unsigned REGISTRATION_ONLY_AFTER = 5;

// One element per character, so that a key's number can serve as its index even when the text
// holds multi-byte characters.
std::u32string code_points(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();)
        out += next_code_point(s, i);
    return out;
}

std::string utf8_of(char32_t c)
{
    std::string s;
    append_utf8(s, c);
    return s;
}

}  // namespace

// Members are initialised in the order of their declaration, so options_ has to be declared before
// dtmf_, which reads it. The parameter `options` has been moved from by then.
SmokeScenario::SmokeScenario(std::optional<std::string> dial, SmokeOptions options, SmokeEngine &engine,
                             std::ostream &out, std::ostream &err)
    : dial_(std::move(dial)), options_(std::move(options)), engine_(engine), out_(out), err_(err),
      dtmf_(code_points(options_.dtmf))
{
    // An explicit count wins; otherwise a second number to dial means two calls, and none means
    // one.
    if (options_.expect_calls != 0)
        expected_ = options_.expect_calls;
    else
        expected_ = options_.second ? 2 : 1;
}

// The result is 2 after a failed registration and empty for all other events. A refused transfer
// just sets failed_, so the scenario runs on and final_status reports it.
std::optional<int> SmokeScenario::on_event(const SipEvent &event)
{
    out_ << "[smoke] Événement SIP : " << dump_event(event) << std::endl;
    std::optional<int> status;
    std::visit(
        overloaded{
            [&](const SipEvent::Registered &) {
                registered_ = true;
                // Registered may arrive again, for instance on a renewal; dialled_ keeps that from
                // placing a second call.
                if (dial_ && !dialled_) {
                    const std::string number = clean_dialed_number(*dial_);
                    out_ << "[smoke] Appel sortant vers " << number << "..." << std::endl;
                    engine_.dial(number);
                    dialled_ = true;
                }
            },
            [&](const SipEvent::RegisterFailed &e) {
                err_ << "[smoke] ÉCHEC ENREGISTREMENT : " << e.err << std::endl;
                status = 2;
            },
            [&](const SipEvent::CallIncoming &e) {
                // The established calls are put on hold before the new one is answered.
                for (const std::string &call : established_calls_) {
                    out_ << "[smoke] Mise en attente de " << call << " avant de répondre" << std::endl;
                    engine_.set_hold(call, true);
                }
                out_ << "[smoke] Appel entrant de " << e.peer << " (" << e.name << ") -> réponse automatique"
                     << std::endl;
                open_calls_.push_back(e.call);
                engine_.answer(e.call);
            },
            [&](const SipEvent::CallOutgoing &e) { open_calls_.push_back(e.call); },
            [&](const SipEvent::CallEstablished &e) { on_established(e); },
            [&](const SipEvent::CallClosed &e) {
                out_ << "[smoke] Appel " << e.call << " terminé : " << e.reason << std::endl;
                std::erase(open_calls_, e.call);
            },
            [&](const SipEvent::TransferFailed &e) {
                err_ << "[smoke] TRANSFERT REFUSÉ : " << e.reason << std::endl;
                failed_ = true;
            },
            [](const auto &) {},
        },
        event.kind);
    return status;
}

void SmokeScenario::on_established(const SipEvent::CallEstablished &e)
{
    out_ << "[smoke] Appel établi avec " << e.peer << " [" << e.codec_info << "]" << std::endl;
    // A repeated event for the same call must not count twice towards expected_.
    if (std::find(established_calls_.begin(), established_calls_.end(), e.call) == established_calls_.end())
        established_calls_.push_back(e.call);
    // The second call comes through here as well when it is established; second_dialled_ stops it
    // from dialling again.
    if (options_.second && !second_dialled_) {
        const std::string &first = established_calls_.front();
        out_ << "[smoke] Double appel : attente de " << first << " puis appel vers " << *options_.second
             << std::endl;
        engine_.set_hold(first, true);
        engine_.dial(clean_dialed_number(*options_.second));
        second_dialled_ = true;
    }
    // Latches once, so later events cannot move the tick from which the keys and the finish are
    // timed.
    if (established_calls_.size() >= expected_ && !all_established_) {
        all_established_ = true;
        established_tick_ = tick_;
    }
}

// Leaves open_calls_ as it is: entries go when on_event handles their CallClosed, and end_cycle
// waits for that.
void SmokeScenario::hangup_all()
{
    for (const std::string &call : open_calls_)
        engine_.hangup(call);
}

SmokeScenario::Next SmokeScenario::end_cycle()
{
    const unsigned tick = tick_;
    if (all_established_ && !finishing_) {
        const unsigned d = tick - established_tick_;
        // With three keys and established_tick_ 10, the keys go out at ticks 12, 14 and 16 with
        // indexes 0, 1 and 2. The second test excludes d = 0, where the index would wrap around
        // below zero.
        if (d % DTMF_SPACING == 0 && d >= DTMF_SPACING) {
            const size_t index = d / DTMF_SPACING - 1;
            if (index < dtmf_.size()) {
                out_ << "[smoke] Touche DTMF " << utf8_of(dtmf_[index]) << std::endl;
                engine_.send_dtmf(established_calls_.front(), dtmf_[index]);
            }
        }
        // In the same example the finish is due at 10 + 2 * 3 + 12 = 28.
        if (tick >= established_tick_ + DTMF_SPACING * dtmf_.size() + FINISH_AFTER_KEYS) {
            // "connect" with fewer than two established calls falls through to the plain hang-up.
            if (options_.finish == "connect" && established_calls_.size() >= 2) {
                out_ << "[smoke] Transfert supervisé : relier " << established_calls_[0] << " (en attente) à "
                     << established_calls_[1] << std::endl;
                engine_.attended_transfer(established_calls_[0], established_calls_[1]);
            } else if (options_.finish == "merge") {
                out_ << "[smoke] Conférence à 3 : fusion de " << established_calls_.size() << " appels" << std::endl;
                engine_.conference();
            } else {
                out_ << "[smoke] Raccrochage après 3 s d'audio chiffré..." << std::endl;
                if (open_calls_.empty())
                    return Next::Leave;
                hangup_all();
            }
            // Ends the key phase for good; the block below already runs in this same cycle.
            finishing_ = true;
            finish_tick_ = tick;
        }
    }
    if (finishing_) {
        if (open_calls_.empty())
            return Next::Leave;
        // Tests for equality so that the hang-up is sent once: a merge at tick 28 is hung up at 44
        // and, if calls remain open, given up at 68.
        if (options_.finish == "merge" && tick == finish_tick_ + CONFERENCE_LENGTH) {
            out_ << "[smoke] Fin de la conférence : raccrocher tout" << std::endl;
            hangup_all();
        }
        if (tick >= finish_tick_ + GIVE_UP_AFTER_FINISH) {
            err_ << "[smoke] Appels encore ouverts après la fin du scénario : " << dump_call_list(open_calls_)
                 << std::endl;
            hangup_all();
            // Calls that never closed count as a failure, so final_status returns 3 even if all
            // else worked.
            failed_ = true;
            return Next::Leave;
        }
    } else if (registered_ && tick > REGISTRATION_ONLY_AFTER && !dial_ && !options_.wait_incoming) {
        // With nothing to dial and no call to wait for, being registered is enough; this applies
        // from tick 6 on.
        return Next::RegistrationOnly;
    }
    return Next::Pause;
}

// Returns 1 if registration never happened. Too few calls give no status here but set failed_,
// which final_status turns into 3. Calls that have closed since still count, as established_calls_
// keeps them.
std::optional<int> SmokeScenario::check_registered_and_calls()
{
    if (!registered_) {
        err_ << "[smoke] Délai dépassé sans enregistrement SIP" << std::endl;
        return 1;
    }
    if ((dial_ || options_.wait_incoming) && established_calls_.size() < expected_) {
        err_ << "[smoke] " << established_calls_.size() << " appel(s) établi(s) sur " << expected_
             << " attendu(s)" << std::endl;
        failed_ = true;
    }
    return std::nullopt;
}

int SmokeScenario::final_status()
{
    if (failed_)
        return 3;
    out_ << "[smoke] Test SIP Windows terminé avec succès !" << std::endl;
    return 0;
}

}  // namespace norvo
