#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sip/sip.h"

namespace norvo {

// "Registered { line: 0, msg: \"…\" }", "Log(\"…\")": the variant's name, then its
// fields in order, texts quoted with backslash escapes.
std::string dump_event(const SipEvent &event);

// ["a", "b"]
std::string dump_call_list(const std::vector<std::string> &calls);

std::string quote_text(std::string_view text);

}  // namespace norvo
