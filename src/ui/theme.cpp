// ImGui's light theme with the application's palette.
#include "ui/theme.h"

#include "ui/hover_outline.h"
#include "ui/palette.h"

namespace norvo {

void install_theme(ImGuiStyle &style)
{
    ImGui::StyleColorsLight(&style);
    ImVec4 *c = style.Colors;
    c[ImGuiCol_WindowBg] = ImGui::ColorConvertU32ToFloat4(PAGE_BG);
    c[ImGuiCol_ChildBg] = ImGui::ColorConvertU32ToFloat4(PAGE_BG);
    c[ImGuiCol_Text] = ImGui::ColorConvertU32ToFloat4(TEXT);

    // Group frames and separators, and every widget at rest: white with a 1-pixel border.
    c[ImGuiCol_Border] = ImGui::ColorConvertU32ToFloat4(BORDER);
    c[ImGuiCol_Separator] = ImGui::ColorConvertU32ToFloat4(BORDER);
    style.FrameBorderSize = 1.0f;
    c[ImGuiCol_FrameBg] = ImGui::ColorConvertU32ToFloat4(WHITE);

    // ImGui 1.86 has one border colour and width for every frame whatever its
    // state, so the style cannot give hovered widgets their 1.5-point ACCENT
    // outline: outline_hovered_item() paints it after the widget. The style gives
    // the hovered and pressed backgrounds.
    c[ImGuiCol_FrameBgHovered] = ImGui::ColorConvertU32ToFloat4(HOVER_BG);
    c[ImGuiCol_FrameBgActive] = ImGui::ColorConvertU32ToFloat4(ACCENT);
    // Every focused widget gets the same ring (ui/focus.cpp), not ImGui's own.
    c[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
}

}  // namespace norvo

namespace norvo::ui {

void outline_hovered_item(float rounding)
{
    if (!ImGui::IsItemHovered())
        return;
    // Inside the item's edge, like the frame border it covers.
    const float width = 1.5f;
    const ImVec2 inset{width / 2, width / 2};
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect({min.x + inset.x, min.y + inset.y}, {max.x - inset.x, max.y - inset.y}, ACCENT,
                                        rounding, 0, width);
}

}  // namespace norvo::ui
