// The hovered widget's outline, which ImGui's style cannot express.
#pragma once

namespace norvo::ui {

// Paints a 1.5-point ACCENT outline around the last submitted item when the
// pointer is over it (call right after an input field, combo or check box).
void outline_hovered_item(float rounding = 0.0f);

}  // namespace norvo::ui
