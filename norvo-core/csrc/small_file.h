// Reading a small system file (machine id, resolver list) whole, with stdio.
// The engine reads no file through C++ streams: the first stream a process
// makes sets up the C++ locale with all its facets, about half a megabyte of
// resident memory that nothing else in the engine needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorovedu {

// The first `limit` bytes of the file at `path`; "" when it cannot be read.
std::string read_small_file(const char *path, size_t limit = 64 * 1024);

// The first two words of one line (split on spaces and tabs); empty views
// where the line has fewer.
struct LineHead {
	std::string_view first, second;
};
LineHead line_head(std::string_view line);

}  // namespace vorovedu
