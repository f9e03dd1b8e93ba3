// mono_timer.h: a one-shot timer on the monotonic clock for the engine loop.
//
// libre 1.1.0 schedules its timers (tmr_start) on the wall clock: a step
// backward stalls them, a step forward fires them all at once. A MonoTimer is
// a timerfd on CLOCK_MONOTONIC watched by libre's fd_listen, so it fires after
// its delay of real time whatever the wall clock does.
//
// Engine thread only (the thread running re_main, after libre_init). The file
// descriptor is opened by the first start and kept for re-arming; close the
// timer (or destroy it) before libre_close.
#pragma once

#include <cstdint>

using mono_timer_h = void(void *arg);

struct MonoTimer {
    int fd = -1;
    bool armed = false;
    mono_timer_h *handler = nullptr;
    void *arg = nullptr;

    MonoTimer() = default;
    MonoTimer(const MonoTimer &) = delete;
    MonoTimer &operator=(const MonoTimer &) = delete;
    ~MonoTimer();
};

// Arms (or re-arms) the timer: `handler(arg)` runs once, `delay_ms` from now
// (0: at the next turn of the loop). The handler may start the timer again or
// destroy it. 0 or an errno (no descriptor left, fd_listen refused).
int mono_timer_start(MonoTimer &t, uint64_t delay_ms, mono_timer_h *handler, void *arg);
// Disarms; the handler will not run. Safe on a timer never started.
void mono_timer_cancel(MonoTimer &t);
bool mono_timer_running(const MonoTimer &t);
// Disarms and gives the descriptor back.
void mono_timer_close(MonoTimer &t);
