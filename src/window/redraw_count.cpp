/*
 * Counts rendered frames and, when the environment variable names a file, rewrites that file with
 * the total after each one.
 */
#include "window/redraw_count.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace norvo {

RedrawCount::RedrawCount() : path_(std::getenv("NORVO_REDRAW_COUNT"))
{
    if (path_ != nullptr && *path_ == '\0')
        path_ = nullptr;
}

void RedrawCount::count_one()
{
    ++redraws_;
    if (path_ == nullptr)
        return;
    // Replaced whole, so a reader never sees half a number.
    const std::string tmp = std::string(path_) + ".tmp";
    if (std::FILE *f = std::fopen(tmp.c_str(), "w")) {
        const bool written = std::fprintf(f, "%llu\n", static_cast<unsigned long long>(redraws_)) > 0;
        // fclose flushes, so a full disk may only show here; the old file then stays.
        if (std::fclose(f) == 0 && written)
            std::rename(tmp.c_str(), path_);
    }
}

}  // namespace norvo
