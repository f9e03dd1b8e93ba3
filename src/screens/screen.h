#pragma once

#include <cstdint>

namespace norvo {

// The screens of the side panel, in their order there.
enum class Screen : std::uint8_t { Dialer = 0, History = 1, Contacts = 2, Voicemail = 3, Sms = 4, Settings = 5 };

}  // namespace norvo
