/*
 * Draws framed boxes, edits std::string values in ImGui fields and shortens text to a given width.
 * A Card splits the window's draw list and opens a group when built; its destructor measures that
 * group, paints the frame and merges the layers, so its scope decides what the box contains. Text
 * fields grow their string through a resize callback, and fitted_text draws what fit_text returns.
 */
#include "screens/widgets.h"

#include <algorithm>

#include "ui/hover_outline.h"
#include "ui/ui.h"

namespace norvo {

Card::Card(const CardStyle &style) : style_(style)
{
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // Content goes to channel 1 and the destructor paints the frame in channel 0. Merging puts
    // channel 0 first, so the fill lies behind content that was drawn before it.
    splitter_.Split(draw, 2);
    splitter_.SetCurrentChannel(draw, 1);
    origin_ = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x - style_.margin.x - style_.margin.z;
    // A fixed width wins; otherwise the room between the margins is used, but not less than
    // min_width. With 400 available and side margins of 14, the content gets 372.
    inner_width_ = style_.width > 0 ? style_.width : std::max(avail, style_.min_width);
    ImGui::SetCursorScreenPos(ImVec2(origin_.x + style_.margin.x, origin_.y + style_.margin.y));
    ImGui::BeginGroup();
    if (style_.width > 0 || style_.min_width > 0) {
        // Holds the group open to its width even when the content is narrower.
        ImGui::Dummy(ImVec2(style_.width > 0 ? style_.width : style_.min_width, 0));
    }
}

Card::~Card()
{
    ImGui::EndGroup();
    // The group just closed is the last item, so this is the bottom right corner of the content.
    ImVec2 content_max = ImGui::GetItemRectMax();
    if (style_.width > 0)
        content_max.x = origin_.x + style_.margin.x + style_.width;
    const ImVec2 max(content_max.x + style_.margin.z, content_max.y + style_.margin.w);

    ImDrawList *draw = ImGui::GetWindowDrawList();
    splitter_.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(origin_, max, style_.fill, style_.rounding);
    if (style_.outline != 0) {
        // ImGui centres a stroke on its path, so moving it in by half its width keeps it inside
        // the box: 0.75 for a 1.5 outline.
        const float inset = style_.outline_width / 2;
        draw->AddRect(ImVec2(origin_.x + inset, origin_.y + inset), ImVec2(max.x - inset, max.y - inset),
                      style_.outline, style_.rounding, 0, style_.outline_width);
    }
    splitter_.Merge(draw);

    // Reserve the whole box, margins included, in the layout.
    ImGui::SetCursorScreenPos(origin_);
    ImGui::Dummy(ImVec2(max.x - origin_.x, max.y - origin_.y));
}

// Resizing may move the string's storage, so ImGui must be given the new pointer.
static int grow_string(ImGuiInputTextCallbackData *data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto *s = static_cast<std::string *>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

bool input_text(const char *label, std::string &value, std::string_view hint, float width,
                ImGuiInputTextFlags flags, std::string_view labelled_by)
{
    if (width != 0)
        ImGui::SetNextItemWidth(width);
    flags |= ImGuiInputTextFlags_CallbackResize;
    const std::string hint_text(hint);
    // Escape leaves the field but keeps what was typed (ImGui would put back the
    // text the field had when it took the keyboard).
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Copied before the field runs, since ImGui puts the old text back during that call.
    std::string typed;
    if (escape)
        typed = value;
    bool result = ImGui::InputTextWithHint(label, hint_text.c_str(), value.data(), value.capacity() + 1, flags,
                                           grow_string, &value);
    if (escape && ImGui::IsItemDeactivated() && value != typed) {
        value = typed;
        result = false;
    }
    ui::outline_hovered_item(ImGui::GetStyle().FrameRounding);
    ui::note_item(label, ui::text_field_item(value, hint, labelled_by));
    return result;
}

std::string fit_text(std::string_view text, float size, bool bold, float max_width)
{
    if (ui::text_width(text, size, bold) <= max_width)
        return std::string(text);
    std::string cut(text);
    while (!cut.empty()) {
        // Drop one whole UTF-8 character.
        std::size_t end = cut.size() - 1;
        // Continuation bytes have the form 10xxxxxx. For "é" (C3 A9), A9 matches and C3 does not,
        // so both bytes go.
        while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80)
            --end;
        cut.resize(end);
        if (ui::text_width(cut + "…", size, bold) <= max_width)
            break;
    }
    // When nothing fits, cut is empty and the ellipsis is returned alone, even if it is wider than
    // max_width.
    return cut + "…";
}

void fitted_text(std::string_view text, float size, bool bold, ImU32 colour, float max_width)
{
    const float room = std::max(1.0f, std::min(max_width, ImGui::GetContentRegionAvail().x));
    const std::string shown = fit_text(text, size, bold, room);
    ui::text(shown, size, bold, colour);
    ui::note_item(text);
    if (shown.size() != text.size() && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ui::text(text, size, bold, colour);
        ImGui::EndTooltip();
    }
}

void gap(float points)
{
    // ImGui adds the item spacing after the Dummy, so it is subtracted here: with a spacing of 4,
    // gap(10) places 6 and the cursor moves down 10.
    ImGui::Dummy(ImVec2(0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)));
}

}  // namespace norvo
