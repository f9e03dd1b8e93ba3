// One timed call on the SIP bench: line 100 registers (with LINES - 1 more
// lines as users 102, 104 and 105: default none), dials a far end (default
// 101) from line 100, holds the established call, hangs up and stops the
// engine. Prints the time from start to every line Registered and from dial to
// CallEstablished, the codec line, and the process's CPU seconds and peak
// resident memory.
//
//   [NORVO_PROBE_CA_FILE=PEM] call_probe [TARGET [HOLD_S [LINES]]]     run under tests/bench/with-bench.sh
//
// NORVO_AUDIO_PROCESSING=0 or 1 asks for the echo canceller off or on; the
// probe prints what was asked ("default" when unset) beside its figures.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench_sip.h"

using namespace bench_sip;
using norvo::SipEvent;

namespace {

// Joins the two fields of a timeval, so tv_sec 2 with tv_usec 500000 gives 2.5.
double seconds(const timeval &tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char **argv)
{
    const std::string target = argc > 1 ? argv[1] : "101";
    const auto hold = std::chrono::seconds(argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10);
    const long line_count = std::clamp(argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1L, 1L, 4L);
    if (!on_bench()) {
        std::fprintf(stderr, "call_probe: needs the SIP bench (tests/bench/with-bench.sh)\n");
        return 2;
    }

    int status = 1;
    double register_ms = -1, establish_ms = -1, held_s = -1;
    const char *processing = std::getenv("NORVO_AUDIO_PROCESSING");
    const std::string audio_processing = !processing ? "default" : std::string(processing) == "0" ? "off" : "on";
    if (processing)
        norvo::set_audio_processing(std::string(processing) != "0");
    std::string codec, srtp;
    const auto t0 = Clock::now();
    std::vector<norvo::SipAccount> lines{bench_line()};
    for (const char *user : {"102", "104", "105"})
        if (long(lines.size()) < line_count)
            lines.push_back(bench_line(user));
    // The phone hands the engine its whole CA bundle with the bench's CA after
    // it; NORVO_PROBE_CA_FILE names such a file (else the bench's CA alone).
    const std::string ca = env("NORVO_PROBE_CA_FILE").empty() ? env("NORVO_BENCH_CA") : env("NORVO_PROBE_CA_FILE");
    auto rx = norvo::start_engine(ca, lines, "", "");
    std::set<unsigned> registered;
    auto reg = wait_event(rx, [&](const SipEvent &e) {
        if (const auto *r = std::get_if<SipEvent::Registered>(&e.kind))
            registered.insert(r->line);
        return long(registered.size()) == line_count || is<SipEvent::RegisterFailed>(e);
    }, Clock::now() + 15s);
    if (reg && is<SipEvent::Registered>(*reg)) {
        register_ms = ms_since(t0);
        const auto t1 = Clock::now();
        norvo::dial(target);
        std::string call;
        auto est = wait_event(rx, [&](const SipEvent &e) {
            if (const auto *o = std::get_if<SipEvent::CallOutgoing>(&e.kind))
                call = o->call;
            if (const auto *m = std::get_if<SipEvent::MediaEncrypted>(&e.kind))
                srtp = m->info;
            return is<SipEvent::CallEstablished>(e) || is<SipEvent::CallClosed>(e);
        }, Clock::now() + 15s);
        if (est && is<SipEvent::CallEstablished>(*est)) {
            establish_ms = ms_since(t1);
            codec = std::get<SipEvent::CallEstablished>(est->kind).codec_info;
            const auto held_from = Clock::now();
            auto early = wait_event(rx, [&](const SipEvent &e) {
                if (const auto *m = std::get_if<SipEvent::MediaEncrypted>(&e.kind))
                    srtp = m->info;
                return is<SipEvent::CallClosed>(e);
            }, Clock::now() + hold);
            held_s = ms_since(held_from) / 1000;
            if (!early)
                status = 0;
            else
                std::fprintf(stderr, "call_probe: call closed during the hold\n");
        } else {
            std::fprintf(stderr, "call_probe: call to %s not established\n", target.c_str());
        }
        if (!call.empty()) {
            norvo::hangup(call);
            wait_event(rx, is<SipEvent::CallClosed>, Clock::now() + 10s);
        }
    } else {
        std::fprintf(stderr, "call_probe: %zu of %ld lines registered\n", registered.size(), line_count);
    }
    norvo::stop_engine();
    if (!wait_engine_gone(15s))
        status = 1;

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("register_ms=%.1f\nestablish_ms=%.1f\nheld_s=%.1f\ncodec=%s\nsrtp=%s\naudio_processing=%s\ncpu_s=%.2f\n"
                "peak_rss_kb=%ld\n",
                register_ms, establish_ms, held_s, codec.c_str(), srtp.c_str(), audio_processing.c_str(),
                seconds(ru.ru_utime) + seconds(ru.ru_stime), ru.ru_maxrss);
    return status;
}
