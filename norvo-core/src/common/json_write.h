#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace norvo {

// Compact JSON (no spaces) with object keys in byte order; text that is not valid
// UTF-8 is written with U+FFFD in place of the bad bytes rather than failing.
std::string to_compact_json(const nlohmann::json &value);

}  // namespace norvo
