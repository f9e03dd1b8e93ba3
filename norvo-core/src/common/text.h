// Small text helpers shared by the core and the program.
#pragma once

#include <string>
#include <string_view>

namespace norvo {

// Removes white space at both ends: ASCII white space and the Unicode spaces a
// pasted text may carry (no-break space, ideographic space, line separators…).
std::string_view trim(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// Percent-encodes every byte outside the URI's unreserved set (A–Z a–z 0–9 - . _ ~).
std::string percent_encode(std::string_view s);

// Appends the UTF-8 form of a code point (0 to 0x10FFFF).
void append_utf8(std::string &out, char32_t cp);

// Decodes the code point at s[i] and advances i; an invalid byte counts as one
// character of its own value so that no input is ever lost or loops forever.
char32_t next_code_point(std::string_view s, size_t &i);

// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// The text as UTF-8, each ill-formed sequence replaced by U+FFFD; null gives "".
std::string utf8_lossy(const char *text);
std::string utf8_lossy(std::string_view text);

}  // namespace norvo
