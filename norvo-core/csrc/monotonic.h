// monotonic.h: milliseconds of a monotonic clock, shared by the media files.
#pragma once

#include <chrono>
#include <cstdint>

// libre's jiffies follow the wall clock, which may jump; this one never does.
inline uint64_t monotonic_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
