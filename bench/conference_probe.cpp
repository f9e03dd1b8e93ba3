// CPU of the engine with two established calls, plain or joined in a local
// conference. Line 100 registers, calls 101 and 102 (both answered), then in
// "conference" mode joins them; the process's CPU seconds (user + system,
// every thread) are measured over the following SECONDS of talking. Audio goes
// to the bench's PulseAudio devices when present.
//
//   conference_probe plain|conference [SECONDS]     run under tests/bench/with-bench.sh
//
// Prints "mode=... window_s=... cpu_s=... cpu_pct=..." on success (status 0).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sip/sip.h"

using norvo::SipEvent;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

double cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto s = [](const timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// Reads events until one matches or the deadline passes; the others are dropped.
template <class Match>
std::optional<SipEvent> wait_event(norvo::SipEventReceiver &rx, Match match, Clock::time_point deadline)
{
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        auto ev = rx.recv_for(std::max(left, 1ms));
        if (ev && match(*ev))
            return ev;
    }
    return std::nullopt;
}

// Dials and waits for the call to be established; its id, or "" on failure.
std::string call(norvo::SipEventReceiver &rx, const std::string &target)
{
    norvo::dial(target);
    std::string id;
    auto ev = wait_event(rx, [&](const SipEvent &e) {
        if (const auto *o = std::get_if<SipEvent::CallOutgoing>(&e.kind))
            id = o->call;
        const auto *est = std::get_if<SipEvent::CallEstablished>(&e.kind);
        const auto *closed = std::get_if<SipEvent::CallClosed>(&e.kind);
        return (est && est->call == id) || (closed && closed->call == id);
    }, Clock::now() + 15s);
    if (!ev || !std::holds_alternative<SipEvent::CallEstablished>(ev->kind)) {
        std::fprintf(stderr, "conference_probe: call to %s not established\n", target.c_str());
        return {};
    }
    return id;
}

// After stop_engine the engine thread ends once its tear-down is complete; it
// is then the only thread left besides this one.
bool engine_gone(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::ifstream in("/proc/self/status");
        std::string field;
        while (in >> field)
            if (field == "Threads:") {
                long n = 0;
                in >> n;
                if (n == 1)
                    return true;
                break;
            }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const long window = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10;
    if ((mode != "plain" && mode != "conference") || window <= 0) {
        std::fprintf(stderr, "usage: conference_probe plain|conference [SECONDS]\n");
        return 2;
    }
    if (env("NORVO_BENCH_CA").empty() || env("NORVO_BENCH_USER_100_HA1").empty()) {
        std::fprintf(stderr, "conference_probe: needs the SIP bench (tests/bench/with-bench.sh)\n");
        return 2;
    }

    const norvo::SipAccount line{"", "100", env("NORVO_BENCH_DOMAIN"), env("NORVO_BENCH_USER_100_HA1"),
                     env("NORVO_BENCH_PROXY"), ""};
    auto rx = norvo::start_engine(env("NORVO_BENCH_CA"), {line}, env("NORVO_BENCH_PULSE_SINK"),
                      env("NORVO_BENCH_PULSE_SOURCE"));
    int status = 1;
    double used = 0;
    std::vector<std::string> calls;
    auto reg = wait_event(rx, [](const SipEvent &e) {
        return std::holds_alternative<SipEvent::Registered>(e.kind) ||
               std::holds_alternative<SipEvent::RegisterFailed>(e.kind);
    }, Clock::now() + 15s);
    if (!reg || !std::holds_alternative<SipEvent::Registered>(reg->kind)) {
        std::fprintf(stderr, "conference_probe: line 100 did not register\n");
    } else {
        for (const char *target : {"101", "102"}) {
            std::string id = call(rx, target);
            if (id.empty())
                break;
            calls.push_back(std::move(id));
        }
    }
    if (calls.size() == 2) {
        if (mode == "conference")
            norvo::conference();
        const double start = cpu_seconds();
        // Any closing call during the window spoils the figure.
        auto closed = wait_event(rx, [](const SipEvent &e) {
            return std::holds_alternative<SipEvent::CallClosed>(e.kind);
        }, Clock::now() + std::chrono::seconds(window));
        used = cpu_seconds() - start;
        if (closed)
            std::fprintf(stderr, "conference_probe: a call closed during the measurement\n");
        else
            status = 0;
    }
    for (const std::string &id : calls) {
        norvo::hangup(id);
        wait_event(rx, [&](const SipEvent &e) {
            const auto *c = std::get_if<SipEvent::CallClosed>(&e.kind);
            return c && c->call == id;
        }, Clock::now() + 10s);
    }
    norvo::stop_engine();
    if (!engine_gone(15s)) {
        std::fprintf(stderr, "conference_probe: the engine did not stop\n");
        status = 1;
    }
    if (status == 0)
        std::printf("mode=%s window_s=%ld cpu_s=%.3f cpu_pct=%.2f\n", mode.c_str(), window, used,
                100.0 * used / static_cast<double>(window));
    return status;
}
