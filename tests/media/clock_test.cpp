// The media clock's rules with made-up device patterns: the tick schedule,
// the capture resynchronisation (late, bursty, stalled, fast and slow
// devices) and the speaker's delay trim. No timers: the ticks are counted.
#include "media_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

namespace {

TEST(TickSchedule, TicksFallEveryTwentyMillisecondsOfIdealTime)
{
    TickSchedule s;
    s.start(1000);
    EXPECT_EQ(s.take_due(1019), 0u);
    EXPECT_EQ(s.wait_ms(1019), 1u);
    EXPECT_EQ(s.take_due(1020), 1u);
    EXPECT_EQ(s.take_due(1075), 2u);   // woken late: the ticks of 1040 and 1060
    EXPECT_EQ(s.wait_ms(1075), 5u);    // next at 1080, not 1095

    // Wake-ups late by up to 150 ms lose no tick and add none.
    std::mt19937 rng(7);
    uint64_t now = 1075, ticks = 3;
    while (now < 61000) {
        now += s.wait_ms(now) + rng() % 151;
        ticks += s.take_due(now);
    }
    EXPECT_EQ(ticks, (now - 1000) / 20);
}

TEST(TickSchedule, AFrozenProcessGetsABoundedCatchUpThenStartsAgain)
{
    TickSchedule s;
    s.start(0);
    EXPECT_EQ(s.take_due(5000), TickSchedule::MAX_CATCH_UP);
    EXPECT_EQ(s.wait_ms(5000), 20u);
    EXPECT_EQ(s.take_due(5020), 1u);
}

// A capture device pattern: frames delivered just before tick t.
struct DevicePattern {
    std::string name;
    size_t ticks;
    std::function<size_t(size_t)> delivered;
    size_t settle;              // ticks left out of the padded count and the level check
    size_t min_padded, max_padded;
    size_t min_dropped, max_dropped;
    size_t max_level;           // frames left in the ring after a tick, once settled
};

TEST(CapturePacer, ResynchronisesEveryDevicePatternWithoutDoublingFrames)
{
    const DevicePattern patterns[] = {
        {"steady", 3000, [](size_t) { return size_t(1); }, 10, 0, 0, 0, 0, 2},
        {"jittery", 3000, [](size_t t) { return t % 2 ? size_t(0) : size_t(2); }, 10, 0, 0, 0, 0, 3},
        {"late start", 3000, [](size_t t) { return size_t(t >= 100); }, 0, 100 + CapturePacer::START_FRAMES - 1, 102, 0, 0, 2},
        // Two seconds at a time, as PulseAudio's sine source does.
        {"bursts", 3000, [](size_t t) { return t % 100 ? size_t(0) : size_t(100); }, 0, 0, 0, 0, 0, 100},
        // The same, each burst up to two ticks late.
        {"late bursts", 3000, [](size_t t) { return t % 100 == (t / 100) % 3 ? size_t(100) : size_t(0); },
         300, 0, 0, 0, 0, 103},
        {"fast device", 3000, [](size_t t) { return size_t(1 + (t % 100 == 0)); }, 300, 0, 0, 20, 30, 6},
        {"slow device", 3000, [](size_t t) { return size_t(t % 100 != 50); }, 300, 24, 28, 0, 0, 2},
        {"stall", 3000, [](size_t t) { return size_t(t < 300 || t >= 450); }, 10, 150, 152, 0, 0, 2},
        // A stall whose backlog arrives at once when the device comes back.
        {"stall then backlog", 3000,
         [](size_t t) { return t >= 300 && t < 450 ? size_t(0) : t == 450 ? size_t(151) : size_t(1); },
         800, 0, 0, 140, 152, 4},
    };
    for (const DevicePattern &p : patterns) {
        SCOPED_TRACE(p.name);
        CapturePacer pacer;
        size_t level = 0, delivered = 0, taken = 0, padded = 0, dropped = 0, max_level = 0;
        for (size_t t = 0; t < p.ticks; ++t) {
            level += p.delivered(t);
            delivered += p.delivered(t);
            const CaptureStep step = pacer.step(level);
            ASSERT_LE(step.drop + step.take, level);
            level -= step.drop;
            dropped += step.drop;
            if (step.take) {
                --level;
                ++taken;
            }
            else if (t >= p.settle) {
                ++padded;
            }
            if (t >= p.settle)
                max_level = std::max(max_level, level);
        }
        EXPECT_EQ(taken + dropped + level, delivered);   // nothing taken twice, nothing invented
        EXPECT_GE(padded, p.min_padded);
        EXPECT_LE(padded, p.max_padded);
        EXPECT_GE(dropped, p.min_dropped);
        EXPECT_LE(dropped, p.max_dropped);
        EXPECT_LE(max_level, p.max_level);
    }
}

TEST(CapturePacer, ANewStreamWaitsForItsCushionAgain)
{
    CapturePacer pacer;
    EXPECT_TRUE(pacer.step(5).take);
    pacer.reset();
    EXPECT_FALSE(pacer.step(CapturePacer::START_FRAMES - 1).take);
    EXPECT_TRUE(pacer.step(CapturePacer::START_FRAMES).take);
}

TEST(CapturePacer, ASteadyDeviceLosesTheFramePiledUpAtItsStart)
{
    // One frame per tick, on top of a frame piled up while the stream came up.
    for (const bool steady : {true, false}) {
        SCOPED_TRACE(steady ? "steady" : "bursty");
        CapturePacer pacer;
        size_t level = 1, dropped = 0;
        for (size_t t = 0; t < 2 * CapturePacer::STEADY_WINDOW_TICKS; ++t) {
            ++level;
            const CaptureStep step = pacer.step(level, steady);
            ASSERT_TRUE(step.take);
            level -= step.drop + 1;
            dropped += step.drop;
        }
        EXPECT_EQ(dropped, steady ? 1u : 0u);
    }
}

// A device delivering `piece` samples every `piece` samples' worth of time, in
// microseconds of phase against the ticks; the clock follows the nudges.
TEST(CapturePhase, TheTickSettlesJustAfterTheFrameIsComplete)
{
    const struct { size_t piece; uint64_t phase_us; } devices[] = {
        {160, 0}, {160, 3000}, {160, 9500}, {80, 1200}, {80, 4700}, {320, 11000},
    };
    for (const auto &d : devices) {
        SCOPED_TRACE("piece " + std::to_string(d.piece) + ", phase " + std::to_string(d.phase_us));
        const uint64_t piece_us = d.piece * 1000000 / 16000;
        TickSchedule s;
        s.start(0);
        CapturePacer pacer;
        size_t level = 0, silent = 0;
        uint64_t landed_us = 0, next_piece_us = d.phase_us;
        for (uint64_t now_ms = 0; now_ms < 10000; ++now_ms) {
            for (; next_piece_us <= now_ms * 1000; next_piece_us += piece_us) {
                level += d.piece;
                landed_us = next_piece_us;
            }
            if (s.take_due(now_ms) == 0)
                continue;
            const int64_t nudge = CapturePhase::nudge_ms(level, now_ms - landed_us / 1000, d.piece);
            const CaptureStep step = pacer.step(level / 320, true);
            level -= step.drop * 320;
            if (step.take)
                level -= 320;
            else if (now_ms > 1000)
                ++silent;
            if (now_ms > 2000) {
                // The frame was whole for no more than the margin (and the
                // millisecond of resolution) when the tick took it.
                EXPECT_LE(level * 1000000 / 16000 + now_ms * 1000 - landed_us, uint64_t(CapturePhase::MARGIN_MS + 2) * 1000)
                    << "at " << now_ms;
            }
            s.shift(nudge, now_ms);
        }
        EXPECT_EQ(silent, 0u);
    }
}

// A speaker that takes `taken(t)` frames after tick t (as many as it finds).
size_t run_speaker(size_t ticks, const std::function<size_t(size_t)> &taken, size_t settle,
                   size_t *skipped)
{
    PlaybackTrim trim;
    size_t queued = 0, max_queued = 0;
    *skipped = 0;
    for (size_t t = 0; t < ticks; ++t) {
        if (trim.write(queued))
            ++queued;
        else if (t >= settle)
            ++*skipped;
        if (t >= settle)
            max_queued = std::max(max_queued, queued);
        queued -= std::min(queued, taken(t));
    }
    return max_queued;
}

TEST(PlaybackTrim, SpeakerDelayStaysBounded)
{
    size_t skipped = 0;
    // In step with the clock, three frames at a time: every frame is played.
    EXPECT_LE(run_speaker(3000, [](size_t t) { return t % 3 == 2 ? size_t(3) : size_t(0); }, 0, &skipped),
              3u);
    EXPECT_EQ(skipped, 0u);
    // Slower than the clock by 1 %: the delay is trimmed below the cap (what a
    // window lets pile up, 1.5 frames, over the cushion and the tick's frame).
    EXPECT_LE(run_speaker(6000, [](size_t t) { return size_t(t % 100 != 0); }, 1000, &skipped),
              PlaybackTrim::KEEP_FRAMES + 4);
    EXPECT_LT(PlaybackTrim::KEEP_FRAMES + 4, PlaybackTrim::MAX_FRAMES);
    EXPECT_GE(skipped, 40u);
    EXPECT_LE(skipped, 60u);
    // Stuck: the queue stops at the cap.
    EXPECT_EQ(run_speaker(100, [](size_t) { return size_t(0); }, 0, &skipped), PlaybackTrim::MAX_FRAMES);
}

}  // namespace
