#include "common/json_write.h"

namespace norvo {

std::string to_compact_json(const nlohmann::json &value)
{
    // nlohmann::json keeps objects in a std::map<std::string, …>, whose ordering is
    // char_traits<char>::compare: byte order, as the provider's signatures require.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace norvo
