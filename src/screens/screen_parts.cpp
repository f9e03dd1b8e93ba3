/*
 * Supplies the frames, cursor arithmetic and painted rows that the screens lay themselves out
 * with. The helpers work in two coordinate systems: height_to measures in screen coordinates,
 * while reach_down, draw_heading, place_at and end_row move the window's own cursor, so values of
 * one kind must not be passed to the other. paint_text_left only adds to a draw list and leaves
 * the cursor alone, whereas choice_row and draw_rule also submit an item that takes up room in the
 * layout.
 */
#include "screens/screen_parts.h"
#include "screens/widgets.h"

#include <algorithm>
#include <cfloat>

#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

CardStyle screen_card_style(float margin)
{
    return {.fill = WHITE, .outline = BORDER, .rounding = 12.0f, .margin = {margin, margin, margin, margin}};
}

CardStyle list_item_style(float width)
{
    return {.fill = PAGE_BG, .outline = BORDER, .rounding = 8.0f, .margin = {14, 10, 14, 10}, .width = width};
}

CardStyle inner_panel_style(float width, ImVec4 margin)
{
    return {.fill = PAGE_BG, .outline = BORDER, .rounding = 8.0f, .margin = margin, .width = width};
}

float height_to(float bottom, float margin_below, float minimum)
{
    // With bottom 700, margin 20 and the cursor at 500 this gives 180; a minimum of 200 would win,
    // and the card then ends below `bottom`.
    return std::max(bottom - margin_below - ImGui::GetCursorScreenPos().y, minimum);
}

void reach_down(float top, float height)
{
    const float missing = top + height - ImGui::GetCursorPosY();
    if (missing > 0)
        ImGui::Dummy(ImVec2(0, missing));
}

void draw_heading(Icon icon, float side, ImU32 icon_colour, std::string_view title, float size, ImU32 colour)
{
    const float top = ImGui::GetCursorPosY();
    ImGui::PushFont(ui::font(size, true));
    const float line = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    const float height = std::max(side, line);
    // Icon and title are each centred in the taller of the two: with side 18 and a line of 22, the
    // icon starts 2 points down and the text at the top.
    ImGui::SetCursorPosY(top + (height - side) / 2);
    icon_widget(icon, side, icon_colour);
    ImGui::SameLine(0, 8);
    ImGui::SetCursorPosY(top + (height - line) / 2);
    fitted_text(title, size, true, colour);
}

void place_at(ImVec2 origin, float x, float y)
{
    ImGui::SetCursorPos(ImVec2(origin.x + x, origin.y + y));
}

void end_row(ImVec2 origin, float width, float height)
{
    ImGui::SetCursorPos(origin);
    // The dummy covers the whole row, so the next item starts below it wherever the last placed
    // item ended.
    ImGui::Dummy(ImVec2(width, height));
}

bool selectable_label(const std::string &label, bool selected, float size)
{
    ImGui::PushFont(ui::font(size));
    const std::string shown = ui::drawable(label);
    // The last argument leaves out of the measure whatever follows "##", which the selectable does
    // not show either.
    const ImVec2 extent = ImGui::CalcTextSize(shown.c_str(), nullptr, true);
    const bool clicked = ImGui::Selectable(shown.c_str(), selected, 0, extent);
    ImGui::PopFont();
    ui::note_item(label, ui::list_item(selected));
    return clicked;
}

ChoiceRow choice_row(const std::string &id, float width, float height, bool current)
{
    ChoiceRow row;
    row.clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(width, height));
    ui::note_item(id);
    const bool hovered = ImGui::IsItemHovered();
    row.min = ImGui::GetItemRectMin();
    row.max = ImGui::GetItemRectMax();
    const ImU32 fill = current ? HOVER_BG : hovered ? rgb(240, 247, 252) : PAGE_BG;
    const ImU32 outline = current || hovered ? ACCENT : BORDER;
    const float stroke = current ? 1.5f : 1.0f;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(row.min, row.max, fill, 8.0f);
    // A stroke straddles its path, so half of it is taken off each side to keep the outline within
    // the clickable rectangle.
    const float inset = stroke / 2;
    draw->AddRect(ImVec2(row.min.x + inset, row.min.y + inset), ImVec2(row.max.x - inset, row.max.y - inset), outline,
                  8.0f, 0, stroke);
    return row;
}

void draw_rule(float width, float spacing)
{
    gap(spacing);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y), BORDER, 1.0f);
    ImGui::Dummy(ImVec2(width, 1));
    gap(spacing);
}

void paint_text_left(ImDrawList *draw, std::string_view s, float size, bool bold, ImVec2 left_middle, ImU32 colour)
{
    ImFont *f = ui::font_for(s, size, bold);
    // With fonts loaded, the font's own size is used so that its glyphs are not scaled.
    const float drawn = ui::data().fonts.empty() ? size : f->FontSize;
    const std::string shown = ui::drawable(s);
    const ImVec2 extent = f->CalcTextSizeA(drawn, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
    draw->AddText(f, drawn, ImVec2(left_middle.x, left_middle.y - extent.y / 2), colour, shown.data(),
                  shown.data() + shown.size());
}

std::string number_to_call_back(const std::string &peer)
{
    // The last " (" counts. "Accueil (101)" has 13 characters and open is 7, so 13 - 7 - 3 = 3
    // characters are kept: "101". Empty parentheses give the whole label back.
    const std::size_t open = peer.rfind(" (");
    if (peer.size() < 4 || peer.back() != ')' || open == std::string::npos)
        return peer;
    const std::string inner = peer.substr(open + 2, peer.size() - open - 3);
    return inner.empty() ? peer : inner;
}

}  // namespace norvo
