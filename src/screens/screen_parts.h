// Pieces the list screens (history, contacts, voicemail, SMS, settings) share:
// the full-height card, rows whose items are placed freely, selectable labels,
// choice rows painted by hand, and text painted at a point.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "icons.h"
#include "sms/sms.h"
#include "screens/widgets.h"

namespace norvo {

// The white card of a screen, `margin` points inside on every side.
CardStyle screen_card_style(float margin);
// The frame of one listed item (history entry, contact): PAGE_BG, rounded 8,
// 14 points left and right, 10 top and bottom, content `width` wide.
CardStyle list_item_style(float width);
// An inner panel of the settings cards, content `width` wide.
CardStyle inner_panel_style(float width, ImVec4 margin);

// The height a scroll area started at the cursor may take so that the card
// around it ends at `bottom` (screen y) with `margin_below` points of its own.
float height_to(float bottom, float margin_below, float minimum);

// Extends the content started at `top` (window y) to at least `height`.
void reach_down(float top, float height);

// A heading: the icon in a side × side square, then bold text beside it.
void draw_heading(Icon icon, float side, ImU32 icon_colour, std::string_view title, float size, ImU32 colour);

// Places the next item at (x, y) from a row's origin (window coordinates).
void place_at(ImVec2 origin, float x, float y);
// Closes a row whose items were placed freely.
void end_row(ImVec2 origin, float width, float height);

// A selectable label as wide as its text, at a text size; true when clicked.
// Recorded under `label`.
bool selectable_label(const std::string &label, bool selected, float size);

// A clickable area width × height painted as a choice: HOVER_BG with a
// 1.5-point ACCENT outline when current, a light blue fill with a 1-point ACCENT
// outline when hovered, PAGE_BG with a BORDER outline otherwise. Recorded
// under `id`.
struct ChoiceRow {
    bool clicked = false;
    ImVec2 min{};
    ImVec2 max{};
};
// The row's texts are painted after it: push its rectangle as the clip
// (ImGui::GetWindowDrawList()->PushClipRect(min, max, true)) to keep long ones inside.
ChoiceRow choice_row(const std::string &id, float width, float height, bool current);

// A horizontal rule `width` points long with `spacing` points above and below.
void draw_rule(float width, float spacing);

// Paints text with its left edge at x and its middle at y, without layout.
void paint_text_left(ImDrawList *draw, std::string_view s, float size, bool bold, ImVec2 left_middle, ImU32 colour);

// The number to call back from a label "Name (number)": the number in the
// trailing parentheses, else the label itself.
std::string number_to_call_back(const std::string &peer);

// What a conversation row shows of the last message: its first 32 characters
// and "…", or "Nouvelle conversation…" when there is none.
std::string sms_preview(const SmsThread &thread);

}  // namespace norvo
