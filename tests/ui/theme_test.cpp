/*
 * Checks the theme against ImGui's stock light style by exclusion. A table gives the colours that
 * must differ, and every entry outside it must equal the light one, so a colour changed without
 * being listed fails.
 */
#include <gtest/gtest.h>

#include "ui/palette.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace norvo {
namespace {

TEST(Theme, ChangesOnlyThePaletteEntriesOfTheLightTheme)
{
    test::UiHarness h;
    ImGuiStyle light;
    ImGui::StyleColorsLight(&light);
    ImGuiStyle style;
    install_theme(style);

    const struct {
        ImGuiCol col;
        ImU32 colour;
    } changed[] = {
        {ImGuiCol_WindowBg, PAGE_BG}, {ImGuiCol_ChildBg, PAGE_BG},         {ImGuiCol_Text, TEXT},
        {ImGuiCol_Border, BORDER},    {ImGuiCol_Separator, BORDER},        {ImGuiCol_FrameBg, WHITE},
        {ImGuiCol_FrameBgHovered, HOVER_BG}, {ImGuiCol_FrameBgActive, ACCENT},
        {ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0)},  // the focus ring is drawn by ui/focus.cpp
    };
    bool is_changed[ImGuiCol_COUNT] = {};
    for (const auto &c : changed) {
        // Compared as packed 8-bit channels, the form in which the palette holds its colours.
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[c.col]), c.colour) << ImGui::GetStyleColorName(c.col);
        is_changed[c.col] = true;
    }
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        if (is_changed[i])
            continue;
        // These are compared as exact floats, so even a change too small to show after packing
        // fails.
        const ImVec4 a = style.Colors[i], b = light.Colors[i];
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w) << ImGui::GetStyleColorName(i);
    }
    // The frame border is set to 1, while rounding and spacing keep the light style's values.
    EXPECT_EQ(style.FrameBorderSize, 1.0f);
    EXPECT_EQ(style.FrameRounding, light.FrameRounding);
    EXPECT_EQ(style.ItemSpacing.x, light.ItemSpacing.x);
}

}  // namespace
}  // namespace norvo
