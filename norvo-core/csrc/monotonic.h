// monotonic.h: milliseconds of the monotonic clock, for ages and deadlines
// that a wall-clock step (NTP after resume, a manual change) must not move.
// libre 1.1.0's tmr_jiffies() follows the wall clock.
#pragma once

#include <chrono>
#include <cstdint>

inline uint64_t monotonic_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
