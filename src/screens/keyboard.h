// The keyboard outside text fields: what was typed while no field had the focus
// and no prompt was open, for the screens that take keys directly (the dialer's
// number, DTMF during a call).
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

namespace norvo {

// True when no widget holds the keyboard (no field being edited) and no popup
// is open. Read it before drawing the screen's own fields: a field that Enter
// just closed still holds the keyboard at that point.
bool keyboard_free();

// The characters typed this frame that are among `accepted` (ASCII), in order.
std::string typed_among(std::string_view accepted);

// Whether `key` went down this frame (auto-repeat included).
bool key_pressed(ImGuiKey key);

}  // namespace norvo
