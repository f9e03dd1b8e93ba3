// For benchmarks: with NORVO_REDRAW_COUNT naming a file, the number of frames
// the window has rendered so far is written there after each one, so a script
// can tell redraws per second over any stretch of time. Without it, nothing.
#pragma once

#include <cstdint>

namespace norvo {

class RedrawCount {
public:
    RedrawCount();
    void count_one();

private:
    const char *path_;
    std::uint64_t redraws_ = 0;
};

}  // namespace norvo
