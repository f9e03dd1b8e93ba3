// Setting a slider as a drag would, for assistive technologies: where the
// pointer goes down for a value, and where it moves next while the slider
// shows another. Pure functions of the slider as the registry noted it.
#pragma once

#include <imgui.h>

#include "ui/ui.h"

namespace norvo {

// The point ImGui's horizontal slider maps to `value` (clamped to the range),
// in whole points: ImGui floors the pointer's position.
ImVec2 slider_point(const ui::LabeledItem &item, double value, const ImGuiStyle &style);

// The value a drag aims at: `wanted` within the range, whole on a slider of
// whole numbers.
double slider_target(const ui::LabeledItem &item, double wanted);

// True when the slider shows `wanted`, or a value within half a point of it
// (no whole point of the pointer lies nearer).
bool slider_shows(const ui::LabeledItem &item, double wanted, const ImGuiStyle &style);

// Where the held pointer goes next, from `x`, while the slider shows
// `item.current` instead of `wanted`: about as many steps over, at least one
// point, within the slider.
float slider_drag_x(const ui::LabeledItem &item, double wanted, float x, const ImGuiStyle &style);

}  // namespace norvo
