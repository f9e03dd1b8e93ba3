// media_clock.cpp: tick schedule and capture resynchronisation.
#include "media_clock.h"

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

CaptureStep CapturePacer::step(size_t frames_waiting)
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
    return out;
}

void CapturePacer::reset()
{
    running_ = false;
    low_ = SIZE_MAX;
    window_ticks_ = 0;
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
