// Shared helpers of the SIP bench programs (soak, call_probe): the bench line
// from the environment, waiting on the event queue, and process figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sip/sip.h"

namespace bench_sip {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A user of the bench (default 100), registering through the bench proxy.
inline norvo::SipAccount bench_line(const std::string &user = "100")
{
    return norvo::SipAccount{"", user, env("NORVO_BENCH_DOMAIN"), env(("NORVO_BENCH_USER_" + user + "_HA1").c_str()),
                             env("NORVO_BENCH_PROXY"), ""};
}

inline bool on_bench()
{
    return !env("NORVO_BENCH_CA").empty() && !env("NORVO_BENCH_USER_100_HA1").empty() &&
           !env("NORVO_BENCH_PROXY").empty() && !env("NORVO_BENCH_DOMAIN").empty();
}

// Reads events until one matches or the deadline passes; the others are dropped.
inline std::optional<norvo::SipEvent> wait_event(norvo::SipEventReceiver &rx,
                                                 const std::function<bool(const norvo::SipEvent &)> &match,
                                                 Clock::time_point deadline)
{
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        auto ev = rx.recv_for(std::max(left, 1ms));
        if (ev && match(*ev))
            return ev;
    }
    return std::nullopt;
}

template <class T>
bool is(const norvo::SipEvent &e)
{
    return std::holds_alternative<T>(e.kind);
}

// A "Name:   value kB" field of /proc/self/status, -1 when absent. Read with
// stdio: a C++ stream would set up the C++ locale, and the memory benches
// would count that half megabyte against the engine.
inline long proc_status(const std::string &field)
{
    FILE *f = std::fopen("/proc/self/status", "re");
    if (!f)
        return -1;
    long value = -1;
    char line[256];
    while (value < 0 && std::fgets(line, sizeof(line), f))
        if (std::string_view(line).starts_with(field + ":"))
            value = std::strtol(line + field.size() + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

// After stop_engine: the engine thread ends once its tear-down is complete, and
// it is the only thread besides this one. Polls until it has gone.
inline bool wait_engine_gone(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (proc_status("Threads") == 1)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

inline double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace bench_sip
