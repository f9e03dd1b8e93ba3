/*
 * Checks painted icons in two ways: by the bounds of the vertices they add to the foreground draw
 * list, and by the colour of single points in the drawn frame. The first test runs over a range of
 * icon values and compares a square with a wider rectangle. The second probes chosen places of two
 * icons, with coordinates given in the icon's own unit.
 */
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "icons.h"
#include "ui/palette.h"
#include "ui_harness.h"

namespace norvo {
namespace {

using test::Extent;
using test::UiHarness;

// Icons are made by casting 0 to 21, so a value past that range goes untested until this count
// grows.
constexpr int ICON_COUNT = 22;

// Paints one icon on the foreground layer and returns the bounds of its vertices.
std::optional<Extent> painted_extent(UiHarness &h, Icon icon, ImVec2 min, ImVec2 max)
{
    std::optional<Extent> extent;
    h.frame([&] {
        ImDrawList *draw = ImGui::GetForegroundDrawList();
        // Vertices already in the list are skipped, so only those added by this icon count.
        const int first = draw->VtxBuffer.Size;
        paint_icon(draw, min, max, icon, DANGER);
        for (int i = first; i < draw->VtxBuffer.Size; ++i) {
            const ImVec2 p = draw->VtxBuffer[i].pos;
            // The first vertex seeds both corners; starting from a zero extent would pull the
            // minimum to the origin. With no vertex the optional stays empty, which the caller
            // reports.
            if (!extent)
                extent = Extent{p, p};
            extent->min = {std::min(extent->min.x, p.x), std::min(extent->min.y, p.y)};
            extent->max = {std::max(extent->max.x, p.x), std::max(extent->max.y, p.y)};
        }
    });
    return extent;
}

TEST(Icons, EveryIconStaysInItsSquareAndUsesTheSmallerSideOfARectangle)
{
    UiHarness h;
    // Widest stroke (2.2) plus the one-pixel anti-aliasing fringe.
    const float margin = 2.2f + 1.0f;
    const ImVec2 centre{200, 150};
    for (int i = 0; i < ICON_COUNT; ++i) {
        const Icon icon = static_cast<Icon>(i);
        const auto square = painted_extent(h, icon, {centre.x - 10, centre.y - 10}, {centre.x + 10, centre.y + 10});
        const auto wide = painted_extent(h, icon, {centre.x - 20, centre.y - 10}, {centre.x + 20, centre.y + 10});
        ASSERT_TRUE(square && wide) << "icon " << i << " painted nothing";
        // With a half side of 10 and a margin of 3.2, x may run from 186.8 to 213.2 and y from
        // 136.8 to 163.2.
        EXPECT_GE(square->min.x, centre.x - 10 - margin) << "icon " << i;
        EXPECT_GE(square->min.y, centre.y - 10 - margin) << "icon " << i;
        EXPECT_LE(square->max.x, centre.x + 10 + margin) << "icon " << i;
        EXPECT_LE(square->max.y, centre.y + 10 + margin) << "icon " << i;
        // Same unit and same centre: the 40×20 rectangle gives the very same shape.
        EXPECT_NEAR(wide->min.x, square->min.x, 0.01f) << "icon " << i;
        EXPECT_NEAR(wide->max.x, square->max.x, 0.01f) << "icon " << i;
        EXPECT_NEAR(wide->min.y, square->min.y, 0.01f) << "icon " << i;
        EXPECT_NEAR(wide->max.y, square->max.y, 0.01f) << "icon " << i;
    }
}

TEST(Icons, KeypadDotsAndCloseStrokesSitWhereTheGeometrySays)
{
    UiHarness h;
    const ImVec2 c{300, 300};
    // One icon unit is 42 points here, so the dot at x = 0.62 lies 26.04 points right of the
    // centre.
    const float s = 0.42f * 100;  // a 100-point square
    auto paint = [&](Icon icon) {
        h.frame([&] { paint_icon(ImGui::GetForegroundDrawList(), {c.x - 50, c.y - 50}, {c.x + 50, c.y + 50}, icon, DANGER); });
    };
    // ImGui draws lines through pixel centres, half a point right and down.
    auto at = [&](float x, float y) { return h.colour_at({c.x + x * s + 0.5f, c.y + y * s + 0.5f}); };

    paint(Icon::Keypad);
    for (float y : {-0.62f, 0.0f, 0.62f})
        for (float x : {-0.62f, 0.0f, 0.62f}) {
            EXPECT_EQ(at(x, y), DANGER) << "dot at " << x << "," << y;
            // Radius 0.16: just outside it the page shows through.
            EXPECT_NE(at(x + 0.2f, y), DANGER) << "right of dot " << x << "," << y;
        }
    // Midway between four dots: each is about 0.44 units away, well beyond its radius.
    EXPECT_NE(at(0.31f, 0.31f), DANGER);

    paint(Icon::Close);
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
            // The two probes bracket the stroke end on each arm: 0.68 units is 28.56 points from
            // the centre on each axis, 0.74 is 31.08.
            EXPECT_EQ(at(sx * 0.68f, sy * 0.68f), DANGER) << "inside the stroke end " << sx << "," << sy;
            EXPECT_NE(at(sx * 0.74f, sy * 0.74f), DANGER) << "past the stroke end " << sx << "," << sy;
        }
}

}  // namespace
}  // namespace norvo
