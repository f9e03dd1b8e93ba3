// The scripted scenario of the headless smoke test, driven by engine events and
// by polling cycles. The engine commands go through SmokeEngine so that tests can
// record them; production binds it to the sip module.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "sip/sip.h"

namespace norvo {

class SmokeEngine {
public:
    virtual ~SmokeEngine() = default;
    virtual void dial(std::string_view target) = 0;
    virtual void answer(std::string_view call) = 0;
    virtual void hangup(std::string_view call) = 0;
    virtual void set_hold(std::string_view call, bool hold) = 0;
    virtual void send_dtmf(std::string_view call, char32_t key) = 0;
    virtual void attended_transfer(std::string_view call, std::string_view consult_call) = 0;
    virtual void conference() = 0;
};

inline constexpr unsigned SMOKE_CYCLES = 160;

class SmokeScenario {
public:
    // What the run does after a cycle's events were handled.
    enum class Next {
        Pause,             // pause 250 ms, then the next cycle
        Leave,             // pause 500 ms, then the conclusion
        RegistrationOnly,  // straight to stopping the engine: success
    };

    SmokeScenario(std::optional<std::string> dial, SmokeOptions options, SmokeEngine &engine, std::ostream &out,
                  std::ostream &err);

    // Handles one event of the current cycle. Returns an exit status when the run
    // must end at once (a failed registration).
    std::optional<int> on_event(const SipEvent &event);

    // Cycle `tick` begins: its events follow, then end_cycle.
    void start_cycle(unsigned tick) { tick_ = tick; }
    Next end_cycle();

    // After the cycles: exit status 1 when never registered; otherwise records a
    // shortage of established calls. Call before stopping the engine.
    std::optional<int> check_registered_and_calls();

    // After the engine stopped: 0 or 3, printing the success line.
    int final_status();

private:
    void hangup_all();
    void on_established(const SipEvent::CallEstablished &e);

    std::optional<std::string> dial_;
    SmokeOptions options_;
    SmokeEngine &engine_;
    std::ostream &out_;
    std::ostream &err_;
    std::u32string dtmf_;
    unsigned expected_ = 1;
    unsigned tick_ = 0;

    bool registered_ = false;
    bool dialled_ = false;
    bool second_dialled_ = false;
    std::vector<std::string> open_calls_;
    std::vector<std::string> established_calls_;
    bool all_established_ = false;
    unsigned established_tick_ = 0;
    bool finishing_ = false;
    unsigned finish_tick_ = 0;
    bool failed_ = false;
};

}  // namespace norvo
