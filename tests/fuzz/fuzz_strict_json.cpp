/*
 * Parses arbitrary bytes as strict JSON and, once accepted, checks that the compact form parses
 * back to an equal value before trying it as one account and as a list.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_read.h"
#include "common/json_write.h"
#include "provisioning/sip_account.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto parsed = norvo::parse_json_strict(text);
    if (!parsed.ok())
        return 0;
    // What was written compactly must read back to the same value.
    const std::string compact = norvo::to_compact_json(parsed.value());
    auto again = norvo::parse_json_strict(compact);
    if (!again.ok() || again.value() != parsed.value())
        __builtin_trap();
    // Both results are dropped, so only a crash here counts.
    norvo::read_json<norvo::SipAccount>(parsed.value());
    norvo::read_json<std::vector<norvo::SipAccount>>(parsed.value());
    return 0;
}
