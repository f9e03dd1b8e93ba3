// Keyboard focus over the labelled widgets: ImGui 1.86 tabs only between text
// fields, so Tab and Shift+Tab walk the frame's tab stops here instead, Enter
// presses the focused widget as Space does, and the focused widget gets a ring.
#pragma once

#include <string_view>

#include "ui/ui.h"

namespace norvo::ui {

// Applies this frame's Tab, Shift+Tab and Enter, and any focus asked for, to
// the tab stops of the frame before. Called by begin_frame.
void apply_keyboard_focus(UiData &data);

// Asks that the widget recorded under `label` take the keyboard focus (a text
// field then takes typing) as soon as it has been drawn.
void request_focus(std::string_view label);

// True when a widget holds the keyboard focus and its ring shows (the keyboard,
// not the pointer, was used last).
bool focus_ring_shown();
// True when `label`'s widget holds the focus with its ring showing.
bool has_focus_ring(std::string_view label);

// Paints the 2-point ACCENT ring around the focused widget, over everything;
// once per frame, after the widgets.
void draw_focus_ring();

// Thickness of the ring and its gap outside the widget's edge, in points.
inline constexpr float FOCUS_RING_WIDTH = 2.0f;
inline constexpr float FOCUS_RING_GAP = 1.0f;

}  // namespace norvo::ui
