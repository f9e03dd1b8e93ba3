/*
 * Feeds arbitrary bytes to the provisioning XML parser and the dialled-number cleaner, trapping
 * when a successful parse yields no lines or more than eight.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "provisioning/provisioning.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto lines = norvo::parse_xml_all(text, "https://pbx.example/x");
    if (lines.ok() && (lines.value().empty() || lines.value().size() > 8))
        __builtin_trap();   // one to eight lines, always
    norvo::clean_dialed_number(text);
    return 0;
}
