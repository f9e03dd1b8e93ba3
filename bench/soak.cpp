// Soak run on the SIP bench: line 100 makes N consecutive calls to a far end
// (default 101), each established, held for about a second of media, hung up
// and closed. Reports failures, resident memory after the first call and at
// the end, and the wall time; exits 1 when any call failed.
//
//   soak [N [TARGET [HOLD_MS]]]     run under tests/bench/with-bench.sh
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_sip.h"

using namespace bench_sip;
using norvo::SipEvent;

namespace {

// One call; an empty text when it went through, else what went wrong.
std::string one_call(norvo::SipEventReceiver &rx, const std::string &target, std::chrono::milliseconds hold)
{
    norvo::dial(target);
    auto out = wait_event(rx, is<SipEvent::CallOutgoing>, Clock::now() + 10s);
    if (!out)
        return "no CallOutgoing";
    const std::string call = std::get<SipEvent::CallOutgoing>(out->kind).call;
    auto closed_here = [&](const SipEvent &e) {
        const auto *c = std::get_if<SipEvent::CallClosed>(&e.kind);
        return c && c->call == call;
    };

    auto est = wait_event(rx, [&](const SipEvent &e) {
        const auto *c = std::get_if<SipEvent::CallEstablished>(&e.kind);
        return (c && c->call == call) || closed_here(e);
    }, Clock::now() + 15s);
    if (!est || closed_here(*est)) {
        norvo::hangup(call);
        wait_event(rx, closed_here, Clock::now() + 10s);
        return est ? "closed before established: " + std::get<SipEvent::CallClosed>(est->kind).reason
                   : "not established";
    }

    // Media flows while the events are read; a close now is a failure.
    if (auto early = wait_event(rx, closed_here, Clock::now() + hold))
        return "closed during media: " + std::get<SipEvent::CallClosed>(early->kind).reason;

    norvo::hangup(call);
    if (!wait_event(rx, closed_here, Clock::now() + 10s))
        return "no CallClosed after hangup";
    return {};
}

}  // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
    const std::string target = argc > 2 ? argv[2] : "101";
    const auto hold = std::chrono::milliseconds(argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1000);
    if (n < 1 || hold.count() < 0) {
        std::fprintf(stderr, "usage: soak [N [TARGET [HOLD_MS]]]\n");
        return 2;
    }
    if (!on_bench()) {
        std::fprintf(stderr, "soak: needs the SIP bench (tests/bench/with-bench.sh)\n");
        return 2;
    }

    const auto t0 = Clock::now();
    auto rx = norvo::start_engine(env("NORVO_BENCH_CA"), {bench_line()}, "", "");
    auto reg = wait_event(rx, [](const SipEvent &e) {
        return is<SipEvent::Registered>(e) || is<SipEvent::RegisterFailed>(e);
    }, Clock::now() + 15s);
    if (!reg || !is<SipEvent::Registered>(*reg)) {
        std::fprintf(stderr, "soak: line 100 did not register\n");
        norvo::stop_engine();
        wait_engine_gone(10s);
        return 1;
    }

    long failures = 0, rss_start = -1;
    for (long i = 1; i <= n; ++i) {
        const std::string err = one_call(rx, target, hold);
        if (!err.empty()) {
            ++failures;
            std::fprintf(stderr, "soak: call %ld failed: %s\n", i, err.c_str());
        }
        if (i == 1)
            rss_start = proc_status("VmRSS");
        if (i % 50 == 0)
            std::fprintf(stderr, "soak: %ld calls, %ld failed, VmRSS %ld kB\n", i, failures, proc_status("VmRSS"));
    }
    const long rss_end = proc_status("VmRSS");
    const double wall = ms_since(t0) / 1000.0;

    norvo::stop_engine();
    const bool gone = wait_engine_gone(15s);

    std::printf("calls=%ld\nfailures=%ld\nrss_start_kb=%ld\nrss_end_kb=%ld\nrss_growth_kb=%ld\n"
                "rss_peak_kb=%ld\nwall_s=%.1f\nengine_stopped=%s\n",
                n, failures, rss_start, rss_end, rss_end - rss_start, proc_status("VmHWM"), wall,
                gone ? "yes" : "no");
    return failures == 0 && gone ? 0 : 1;
}
