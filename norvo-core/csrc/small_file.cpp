/*
 * Reads a bounded prefix of a file into a string, and cuts a line into its first two words as
 * views into the caller's text.
 */
#include "small_file.h"

#include <algorithm>
#include <cstdio>

namespace vorovedu {

std::string read_small_file(const char *path, size_t limit)
{
	std::string out;
	FILE *f = std::fopen(path, "re");
	if (!f)
		return out;
	// Room for the whole limit is made first, then cut to the bytes actually read.
	out.resize(limit);
	const size_t n = std::fread(out.data(), 1, limit, f);
	std::fclose(f);
	out.resize(n);
	return out;
}

LineHead line_head(std::string_view line)
{
	constexpr std::string_view blanks = " \t\r";
	auto next_word = [&](std::string_view &rest) {
		const size_t start = rest.find_first_not_of(blanks);
		if (start == std::string_view::npos) {
			rest = {};
			return std::string_view{};
		}
		rest.remove_prefix(start);
		const size_t end = std::min(rest.find_first_of(blanks), rest.size());
		const std::string_view word = rest.substr(0, end);
		rest.remove_prefix(end);
		return word;
	};
	LineHead head;
	head.first = next_word(line);
	head.second = next_word(line);
	return head;
}

}  // namespace vorovedu
