// media_clock.cpp: tick schedule and capture resynchronisation.
#include "media_clock.h"

#include "codecs.h"

#include <algorithm>

void TickSchedule::start(uint64_t now_ms)
{
    next_ = now_ms + PERIOD_MS;
}

uint64_t TickSchedule::take_due(uint64_t now_ms, uint64_t *skipped)
{
    if (skipped)
        *skipped = 0;
    if (now_ms < next_)
        return 0;
    const uint64_t due = (now_ms - next_) / PERIOD_MS + 1;
    if (due > MAX_CATCH_UP) {
        if (skipped)
            *skipped = due - MAX_CATCH_UP;
        next_ = now_ms + PERIOD_MS;
        return MAX_CATCH_UP;
    }
    next_ += due * PERIOD_MS;
    return due;
}

uint64_t TickSchedule::wait_ms(uint64_t now_ms) const
{
    return next_ > now_ms ? next_ - now_ms : 0;
}

void TickSchedule::shift(int64_t ms, uint64_t now_ms)
{
    if (ms >= 0)
        next_ += uint64_t(ms);
    else
        next_ = std::max(now_ms, next_ - std::min(next_, uint64_t(-ms)));
}

int64_t CapturePhase::nudge_ms(size_t waiting_samples, uint64_t newest_age_ms, size_t newest_samples)
{
    if (newest_age_ms >= STEADY_AGE_MS || waiting_samples >= 2 * FRAME_SAMPLES)
        return 0;
    // The frame is not complete yet: its last piece is due after the tick.
    if (waiting_samples < FRAME_SAMPLES)
        return MAX_STEP_MS;
    // How long ago the ring first held a whole frame: when the newest piece
    // landed, unless the frame was whole without it; then the piece before
    // came about a piece's length earlier (pieces come at the sampling rate).
    int64_t complete_for_ms = int64_t(newest_age_ms);
    const size_t before = waiting_samples - std::min(waiting_samples, newest_samples);
    if (before >= FRAME_SAMPLES)
        complete_for_ms += int64_t(newest_samples * 1000 / MIX_RATE);
    // A millisecond either way is the clocks' resolution: left alone.
    if (complete_for_ms <= MARGIN_MS + 1)
        return 0;
    return -std::min(complete_for_ms - MARGIN_MS, MAX_STEP_MS);
}

CaptureStep CapturePacer::step(size_t frames_waiting, bool steady)
{
    if (!running_ && frames_waiting < START_FRAMES)
        return {};
    if (frames_waiting == 0) {
        reset();   // underrun: silence now, and a new cushion before taking again
        return {};
    }
    running_ = true;
    CaptureStep out{0, true};
    low_ = std::min(low_, frames_waiting - 1);
    if (++window_ticks_ >= WINDOW_TICKS) {
        // The ring never went below `low_` for a whole window: that much is
        // only delay. Keep a cushion and drop the rest.
        out.drop = low_ > KEEP_FRAMES ? low_ - KEEP_FRAMES : 0;
        low_ = SIZE_MAX;
        window_ticks_ = 0;
    }
    if (!steady) {
        steady_low_ = SIZE_MAX;
        steady_ticks_ = 0;
        return out;
    }
    steady_low_ = std::min(steady_low_, frames_waiting - 1);
    if (++steady_ticks_ >= STEADY_WINDOW_TICKS) {
        out.drop = std::max(out.drop, steady_low_);
        steady_low_ = SIZE_MAX;
        steady_ticks_ = 0;
    }
    return out;
}

void CapturePacer::reset()
{
    running_ = false;
    low_ = SIZE_MAX;
    window_ticks_ = 0;
    steady_low_ = SIZE_MAX;
    steady_ticks_ = 0;
}

bool PlaybackTrim::write(size_t frames_queued)
{
    if (frames_queued + 1 > MAX_FRAMES)
        return false;
    low_ = std::min(low_, frames_queued);
    if (++window_ticks_ >= WINDOW_TICKS) {
        // Queued for a whole window beyond the cushion: that much is only delay.
        to_skip_ = low_ > KEEP_FRAMES ? low_ - KEEP_FRAMES : 0;
        low_ = SIZE_MAX;
        window_ticks_ = 0;
    }
    if (to_skip_ == 0)
        return true;
    --to_skip_;
    return false;
}

void PlaybackTrim::reset()
{
    low_ = SIZE_MAX;
    window_ticks_ = 0;
    to_skip_ = 0;
}
