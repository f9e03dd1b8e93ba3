// The echo canceller on a synthetic room: a far-end talker played to the
// speaker comes back to the microphone late and attenuated, a near-end talker
// speaks over it, and what would be sent is measured.
#include "echo_canceller.h"
#include "voice_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t RATE = 16000;
constexpr size_t FRAME = ECHO_FRAME_SAMPLES;

struct Scenario {
    double seconds = 4;
    EchoPath path;
    double change_at_s = -1;     // the path becomes path_after from then on
    EchoPath path_after;
    double near_from_s = -1;     // a near-end talker from then to the end
    bool enabled = true;
    bool switched_off_first = false;   // disabled, then enabled again before the call
};

// What reached the microphone (the echo alone and the near talker alone) and
// what left the canceller, sample by sample.
struct Trace {
    std::vector<float> echo, near, out;
};

// The media clock's order: each tick the microphone frame is cleaned, then
// the frame mixed for the speaker is handed to the canceller and played. A
// played frame reaches the microphone one frame later at the earliest, plus
// the acoustic delay of the path.
Trace simulate(const Scenario &s)
{
    const size_t total = static_cast<size_t>(s.seconds * RATE) / FRAME * FRAME;
    const std::vector<float> far = make_voice(total, 120, 1, 5000);
    const std::vector<float> near = s.near_from_s >= 0 ? make_voice(total, 210, 2, 1500)
                                                       : std::vector<float>(total, 0.0f);
    EchoCancellerPtr ec = echo_canceller_alloc();
    EXPECT_TRUE(ec);
    if (s.switched_off_first)
        echo_canceller_set_enabled(*ec, false);
    echo_canceller_set_enabled(*ec, s.enabled);
    Trace t{std::vector<float>(total, 0.0f), std::vector<float>(total, 0.0f), std::vector<float>(total, 0.0f)};
    uint32_t noise = 7;
    int16_t mic[FRAME], speaker[FRAME];
    for (size_t at = 0; at < total; at += FRAME) {
        const double now_s = double(at) / RATE;
        EchoPath path = s.change_at_s >= 0 && now_s >= s.change_at_s ? s.path_after : s.path;
        path.delay_ms += 1000.0 * FRAME / RATE;
        add_echo(far, path, at, FRAME, &t.echo[at]);
        for (size_t i = 0; i < FRAME; ++i) {
            if (s.near_from_s >= 0 && now_s >= s.near_from_s)
                t.near[at + i] = near[at + i];
            noise = noise * 1664525u + 1013904223u;
            const float hiss = 6.0f * (float((noise >> 16) & 0xff) / 255.0f - 0.5f);
            mic[i] = to_sample(t.echo[at + i] + t.near[at + i] + hiss);
            speaker[i] = to_sample(far[at + i]);
        }
        echo_canceller_process_capture(*ec, mic);
        echo_canceller_process_render(*ec, speaker);
        std::copy_n(mic, FRAME, &t.out[at]);
    }
    return t;
}

double window_db(const std::vector<float> &x, double from_s, double to_s)
{
    const auto from = static_cast<size_t>(from_s * RATE);
    const auto to = std::min(x.size(), static_cast<size_t>(to_s * RATE));
    return power_db(x.data() + from, to - from);
}

// Echo return loss enhancement over a window of far-end single talk.
double erle_db(const Trace &t, double from_s, double to_s)
{
    return window_db(t.echo, from_s, to_s) - window_db(t.out, from_s, to_s);
}

}  // namespace

TEST(EchoCanceller, RemovesEchoWithinTwoSecondsAtAnyDelay)
{
    for (const double delay_ms : {0.0, 40.0, 120.0, 250.0}) {
        Scenario s;
        s.path.delay_ms = delay_ms;
        const Trace t = simulate(s);
        const double erle = erle_db(t, 2.0, 4.0);
        std::printf("delay %3.0f ms: ERLE %.1f dB after 2 s\n", delay_ms, erle);
        EXPECT_GE(erle, 30.0) << "delay " << delay_ms << " ms";
    }
}

// Switching off releases the library's state; switching on again rebuilds it
// with the same settings.
TEST(EchoCanceller, SwitchedOffAndOnAgainStillRemovesEcho)
{
    Scenario s;
    s.path.delay_ms = 40;
    s.switched_off_first = true;
    const double erle = erle_db(simulate(s), 2.0, 4.0);
    std::printf("switched off and on: ERLE %.1f dB after 2 s\n", erle);
    EXPECT_GE(erle, 30.0);
}

TEST(EchoCanceller, ReconvergesWhenTheDelayChangesMidCall)
{
    const struct { double before_ms, after_ms; } cases[] = {{40, 200}, {200, 60}};
    for (const auto &c : cases) {
        Scenario s;
        s.seconds = 8;
        s.path.delay_ms = c.before_ms;
        s.change_at_s = 4;
        s.path_after = {c.after_ms, 0.4};
        const Trace t = simulate(s);
        const double erle = erle_db(t, 6.0, 8.0);
        std::printf("delay %3.0f -> %3.0f ms: ERLE %.1f dB 2 s after the change\n", c.before_ms, c.after_ms,
                    erle);
        EXPECT_GE(erle, 30.0) << c.before_ms << " -> " << c.after_ms << " ms";
    }
}

TEST(EchoCanceller, KeepsTheNearTalkerInDoubleTalk)
{
    for (const double delay_ms : {40.0, 150.0}) {
        Scenario s;
        s.seconds = 8;
        s.path.delay_ms = delay_ms;
        s.near_from_s = 4;
        const Trace t = simulate(s);
        const double change = window_db(t.out, 5.0, 8.0) - window_db(t.near, 5.0, 8.0);
        std::printf("delay %3.0f ms: near talker %+.1f dB in double talk\n", delay_ms, change);
        EXPECT_GE(change, -6.0) << "delay " << delay_ms << " ms";
        // More than the near talker would be echo let through.
        EXPECT_LE(change, 1.0) << "delay " << delay_ms << " ms";
    }
}

TEST(EchoCanceller, DisabledLeavesTheMicrophoneAlone)
{
    Scenario s;
    s.seconds = 1;
    s.path.delay_ms = 40;
    s.near_from_s = 0.5;
    s.enabled = false;
    const Trace t = simulate(s);
    for (size_t i = 0; i < t.out.size(); ++i) {
        // the microphone's own hiss stays: within 3 of the echo plus the talker
        ASSERT_NEAR(t.out[i], t.echo[i] + t.near[i], 3.5f) << "sample " << i;
    }
}
