/*
 * Draws icon buttons through the windowless harness, then checks the colours, rectangles and
 * clicks that come back. Most tests hand a button to draw_button, which leaves a drawing function
 * in the harness; later frames, hovers and clicks run it again and refresh the test's Drawn.
 * Injected pointer changes show up only once a frame has run, so a move or press is followed by a
 * frame before anything is read. Each test, and each case of a table, builds its own harness so
 * that pointer and button state cannot leak between them.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "icons.h"
#include "ui/palette.h"
#include "ui/ui.h"
#include "ui_harness.h"

namespace norvo {
namespace {

using test::UiHarness;

const ImVec2 ORIGIN{100, 80};

// The response is overwritten by each frame while the counters accumulate. Frames count from 1,
// and -1 in clicked_in_frame means no click has been seen yet.
struct Drawn {
    Response response;
    int clicks = 0;
    int clicked_in_frame = -1;
    int frame = 0;
};

// Draws one button at ORIGIN in a full-display window, counting clicks per frame.
void draw_button(UiHarness &h, Drawn &out, const std::function<Response()> &button)
{
    // The harness keeps this function for later frames, so the button is captured by copy: the
    // parameter is usually bound to a temporary that dies when draw_button returns. The Drawn is
    // captured by reference and must outlive the last frame run.
    h.frame([&out, button] {
        test::in_window([&] {
            ImGui::SetCursorScreenPos(ORIGIN);
            out.response = button();
            ++out.frame;
            if (out.response.clicked) {
                ++out.clicks;
                out.clicked_in_frame = out.frame;
            }
        });
    });
}

// A point inside the fill, left of the icon and clear of the rounded corners.
ImVec2 fill_point(const Response &r)
{
    // For a 160 × 40 button at ORIGIN this gives (105, 100).
    return {r.min.x + 5, (r.min.y + r.max.y) / 2};
}

TEST(IconButton, FillFollowsHoverAndPressRules)
{
    // The page, accent and transparent fills have a hover colour of their own; the other four keep
    // their fill. All seven turn ACCENT_PRESSED while held.
    const struct {
        const char *name;
        ImU32 fill;
        ImU32 hovered;
    } cases[] = {
        {"page", PAGE_BG, HOVER_BG},       {"accent", ACCENT, ACCENT_HOVER}, {"transparent", TRANSPARENT, DARK_HOVER},
        {"success", SUCCESS, SUCCESS},     {"danger", DANGER, DANGER},       {"white", WHITE, WHITE},
        {"text", TEXT, TEXT},
    };
    for (const auto &c : cases) {
        UiHarness h;
        Drawn d;
        draw_button(h, d, [&] { return icon_button(Icon::Phone, "Appeler", 160, 40, c.fill, WHITE, BORDER); });
        // Well away from the button, which spans (100, 80) to (260, 120), so the resting colour is
        // read without hover.
        h.mouse_at({10, 600});
        h.frame();
        // ImGui paints nothing for a fully transparent fill: the window shows through.
        const ImU32 at_rest = (c.fill & IM_COL32_A_MASK) == 0 ? ImGui::GetColorU32(ImGuiCol_WindowBg) : c.fill;
        EXPECT_EQ(h.colour_at(fill_point(d.response)), at_rest) << c.name << " at rest";

        ASSERT_TRUE(h.hover("Appeler"));
        EXPECT_TRUE(d.response.hovered) << c.name;
        EXPECT_EQ(h.colour_at(fill_point(d.response)), c.hovered) << c.name << " hovered";

        h.mouse_down(true);
        h.frame(2);
        EXPECT_TRUE(d.response.held) << c.name;
        EXPECT_EQ(h.colour_at(fill_point(d.response)), ACCENT_PRESSED) << c.name << " held";
        h.mouse_down(false);
        h.frame();
    }
}

TEST(IconButton, BorderIsDrawnInsideTheEdge)
{
    UiHarness h;
    Drawn d;
    draw_button(h, d, [] { return icon_button(Icon::Plus, "Ajouter", 160, 40, WHITE, TEXT, BORDER); });
    h.frame();
    const float middle = (d.response.min.y + d.response.max.y) / 2;
    // Half a point inside each edge, x = 100.5 and 259.5. A border drawn outside the rectangle
    // would leave the white fill showing here.
    EXPECT_EQ(h.colour_at({d.response.min.x + 0.5f, middle}), BORDER);
    EXPECT_EQ(h.colour_at({d.response.max.x - 0.5f, middle}), BORDER);
}

TEST(CenteredIconButton, HoverRaisesEachChannelBy14AndSaturates)
{
    // 250 + 14 would be 264 and stops at 255, while 174 and 229 become 188 and 243.
    const struct {
        ImU32 fill;
        ImU32 hovered;
    } cases[] = {
        {rgb(250, 250, 250), rgb(255, 255, 255)},
        {rgb(100, 100, 100), rgb(114, 114, 114)},
        {rgb(0, 174, 229, 128), rgb(14, 188, 243)},  // and opaque
    };
    for (const auto &c : cases) {
        UiHarness h;
        Drawn d;
        draw_button(h, d, [&] { return centered_icon_button(Icon::Phone, "Appeler", 200, 48, c.fill, WHITE); });
        h.frame();
        // The colour is that of the triangle itself, not blended with what lies below, so the fill
        // with alpha 128 compares equal.
        EXPECT_EQ(h.colour_at(fill_point(d.response)), c.fill);
        ASSERT_TRUE(h.hover("Appeler"));
        EXPECT_EQ(h.colour_at(fill_point(d.response)), c.hovered);
        // No pressed colour.
        h.mouse_down(true);
        h.frame(2);
        EXPECT_EQ(h.colour_at(fill_point(d.response)), c.hovered);
    }
}

TEST(IconButton, ClicksOnReleaseOverTheButtonOnly)
{
    for (bool centered : {false, true}) {
        UiHarness h;
        Drawn d;
        draw_button(h, d, [centered] {
            return centered ? centered_icon_button(Icon::Close, "Raccrocher", 180, 44, DANGER, WHITE)
                            : icon_button(Icon::Close, "Raccrocher", 180, 44, DANGER, WHITE);
        });
        ASSERT_TRUE(h.click("Raccrocher"));
        EXPECT_EQ(d.clicks, 1) << "centered " << centered;
        // The click helper ends on its release frame, so the last frame drawn must be the one that
        // reported the click.
        EXPECT_EQ(d.clicked_in_frame, d.frame) << "the click comes with the release";

        // Pressed on it, released elsewhere: no click.
        ASSERT_TRUE(h.hover("Raccrocher"));
        h.mouse_down(true);
        h.frame();
        // The move gets its own frame while the button is still down, so the release happens with
        // the pointer already elsewhere. The count stays at the 1 left by the first click.
        h.mouse_at({900, 600});
        h.frame();
        h.mouse_down(false);
        h.frame();
        EXPECT_EQ(d.clicks, 1) << "centered " << centered;
    }
}

TEST(IconButton, RecordsItsLabelAndKeepsEqualTextsApart)
{
    UiHarness h;
    Response first, second;
    h.frame([&] {
        test::in_window([&] {
            first = icon_button(Icon::Phone, "Appeler##1", 120, 36, SUCCESS, WHITE);
            second = icon_button(Icon::Phone, "Appeler##2", 120, 36, SUCCESS, WHITE);
        });
    });
    // Looked up before label_extent draws other frames, since the registry describes the last one.
    const ui::LabeledItem *a = ui::find_item("Appeler##1");
    const ui::LabeledItem *b = ui::find_item("Appeler##2");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->min.x, first.min.x);
    EXPECT_EQ(a->min.y, first.min.y);
    EXPECT_EQ(a->max.x - a->min.x, 120);
    EXPECT_EQ(b->max.y - b->min.y, 36);
    EXPECT_EQ(b->min.y, second.min.y);
    // Lookup uses the whole label, suffix included, so the visible text alone finds nothing.
    EXPECT_EQ(ui::find_item("Appeler"), nullptr);

    // Only the part before "##" is shown: the same glyphs as the plain label.
    auto label_extent = [&h](const char *label) {
        // The button is only 40 wide, so its label runs past the right edge and sets max.x. A
        // drawn "##2" would push that bound further right.
        h.frame([label] {
            test::in_window([label] {
                ImGui::SetCursorScreenPos(ORIGIN);
                icon_button(Icon::Phone, label, 40, 36, SUCCESS, WHITE);
            });
        });
        return h.extent_within({ORIGIN.x + 38, ORIGIN.y}, {ORIGIN.x + 600, ORIGIN.y + 36});
    };
    const auto plain = label_extent("Appeler");
    const auto suffixed = label_extent("Appeler##2");
    ASSERT_TRUE(plain && suffixed);
    EXPECT_EQ(plain->max.x, suffixed->max.x);
}

TEST(IconButton, LongLabelOverflowsTheRightEdge)
{
    UiHarness h;
    Drawn d;
    draw_button(h, d, [] {
        return icon_button(Icon::Voicemail, "Écouter la messagerie vocale", 80, 36, PAGE_BG, TEXT, BORDER);
    });
    h.frame();
    const Response &r = d.response;
    const auto drawn = h.extent_within(r.min, {r.max.x + 400, r.max.y});
    ASSERT_TRUE(drawn);
    // The button ends at x = 180, so some of the label must reach beyond 240.
    EXPECT_GT(drawn->max.x, r.max.x + 60);
}

TEST(IconButton, PaintsNothingOutsideTheVisibleArea)
{
    UiHarness h;
    Response r;
    int before = 0, after = 0;
    h.frame([&] {
        test::in_window([&] {
            ImDrawList *draw = ImGui::GetWindowDrawList();
            ImGui::Dummy({10, 2000});  // pushes the button below the window
            // The vertex count is taken on both sides of the call, so any geometry the hidden
            // button emitted would show as a difference. Its label must still be recorded.
            before = draw->VtxBuffer.Size;
            r = icon_button(Icon::Phone, "Caché", 120, 36, SUCCESS, WHITE);
            after = draw->VtxBuffer.Size;
        });
    });
    EXPECT_EQ(after, before);
    EXPECT_FALSE(r.hovered || r.clicked);
    EXPECT_NE(ui::find_item("Caché"), nullptr);
}

TEST(IconWidget, ReservesItsSquareAndSensesHover)
{
    UiHarness h;
    Response r;
    h.frame([&] { test::in_window([&] { ImGui::SetCursorScreenPos(ORIGIN); r = icon_widget(Icon::Lock, 18, ACCENT); }); });
    EXPECT_EQ(r.max.x - r.min.x, 18);
    EXPECT_EQ(r.max.y - r.min.y, 18);
    EXPECT_FALSE(r.hovered);
    // The centre of the 18 × 18 square; the frames that follow run the same lambda and refresh r.
    h.mouse_at({r.min.x + 9, r.min.y + 9});
    h.frame(2);
    EXPECT_TRUE(r.hovered);
    EXPECT_FALSE(r.clicked);
}

}  // namespace
}  // namespace norvo
