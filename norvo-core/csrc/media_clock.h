// media_clock.h: the rules of the media clock as plain code, without timers or
// devices (internal to the media files).
//
// One clock drives every call: a tick each 20 ms, scheduled against ideal time
// on a monotonic clock. Each tick takes at most one captured frame; a capture
// device that delivers late, in bursts or not at all is resynchronised to the
// ticks (silence in place of missing frames, surplus frames dropped), so the
// calls send exactly one frame per tick whatever the device does.
#pragma once

#include <cstddef>
#include <cstdint>

// When the ticks fall, in milliseconds of a monotonic clock.
class TickSchedule {
public:
    static constexpr uint64_t PERIOD_MS = 20;
    // Ticks run back to back after a late wake-up; beyond that the clock skips
    // the rest and starts again from now (a frozen process sends no burst).
    static constexpr uint64_t MAX_CATCH_UP = 10;

    void start(uint64_t now_ms);
    // How many ticks are due at `now_ms` (0 when woken early), and moves on past
    // them. `skipped`, when given, receives the ticks dropped beyond MAX_CATCH_UP.
    uint64_t take_due(uint64_t now_ms, uint64_t *skipped = nullptr);
    // Milliseconds from `now_ms` to the next tick.
    uint64_t wait_ms(uint64_t now_ms) const;
    // Moves the next tick (and every one after it) by `ms`, earlier when
    // negative; never to before `now_ms`.
    void shift(int64_t ms, uint64_t now_ms);

private:
    uint64_t next_ = 0;
};

// Where the ticks fall against the capture. A frame that lands just after a
// tick waits a whole period for the next one, so the clock's phase follows a
// steady device's: the tick is drawn, a little at a time, to just after the
// piece of capture that completes a frame. Bursty or stalled devices (their
// newest piece is old) and backlogs (more than a frame waiting beyond the one
// taken) leave the phase alone: those are the pacer's business, and the shift
// per tick is small, so the clock's rate stays that of ideal time give or take
// a device's own drift.
class CapturePhase {
public:
    static constexpr int64_t MARGIN_MS = 3;     // after the completing piece: its arrival jitter
    static constexpr int64_t MAX_STEP_MS = 2;   // per tick
    static constexpr uint64_t STEADY_AGE_MS = 10;   // a steady device delivered this recently

    // The shift for the next tick (TickSchedule::shift), from the audio waiting
    // in the ring at this tick, in samples, and the age and size of its newest piece.
    static int64_t nudge_ms(size_t waiting_samples, uint64_t newest_age_ms, size_t newest_samples);
};

// What one tick does with the captured frames waiting in the ring.
struct CaptureStep {
    size_t drop = 0;     // frames to discard first (delay the device piled up)
    bool take = false;   // then read one frame; false: silence in its place
};

// Decides, tick by tick, from the number of whole frames waiting in the capture
// ring. It starts taking frames once START_FRAMES wait (one frame: the
// capture arrives in 10 ms pieces, and each frame more is 20 ms of delay on
// every call; a device that falls short builds its own cushion, since the
// silent tick of the underrun leaves a frame waiting), pads with silence on an
// underrun and builds the cushion again, and drops what stayed in the ring for a whole window beyond
// KEEP_FRAMES (a device running fast, or a backlog after a stall). The window
// is longer than the delivery period of bursty devices (up to about 2.5 s),
// so their bursts are played, not dropped.
class CapturePacer {
public:
    static constexpr size_t START_FRAMES = 1;
    static constexpr size_t KEEP_FRAMES = 2;
    static constexpr size_t WINDOW_TICKS = 150;   // 3 s
    static constexpr size_t STEADY_WINDOW_TICKS = 25;   // 0.5 s

    // `steady`: the device's newest piece is recent (it delivers in small
    // pieces, not bursts). What stays waiting beyond the tick's frame for
    // STEADY_WINDOW_TICKS steady ticks in a row is only delay, cushion and all:
    // such a device completes a frame every period by itself.
    CaptureStep step(size_t frames_waiting, bool steady = false);
    // A new capture stream: wait for the cushion again.
    void reset();

private:
    bool running_ = false;
    size_t low_ = SIZE_MAX;     // lowest level left after a tick in this window
    size_t window_ticks_ = 0;
    size_t steady_low_ = SIZE_MAX;
    size_t steady_ticks_ = 0;
};

// Whether the frame of this tick goes to the speaker, from the number of whole
// frames still queued for it. The queue never exceeds MAX_FRAMES; and what
// stayed queued for a whole window beyond KEEP_FRAMES (a speaker that takes
// less than the clock gives) is trimmed by skipping as many frames, so the
// delay cannot creep up to the cap and stay there.
class PlaybackTrim {
public:
    static constexpr size_t MAX_FRAMES = 10;   // 200 ms
    static constexpr size_t KEEP_FRAMES = 3;
    static constexpr size_t WINDOW_TICKS = 150;

    bool write(size_t frames_queued);
    void reset();

private:
    size_t low_ = SIZE_MAX;     // fewest frames queued at a tick in this window
    size_t window_ticks_ = 0;
    size_t to_skip_ = 0;
};
