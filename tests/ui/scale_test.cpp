// The whole window at scale 2: every labelled widget of every screen is drawn
// at twice its scale-1 rectangle in pixels, with fonts baked at the doubled
// size (never stretched), and the scripts beyond Latin reach the sizes that draw
// names and messages.
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/norvo_app.h"
#include "local_server.h"
#include "recording_ports.h"
#include "temp_dir.h"
#include "ui_harness.h"

namespace norvo {
namespace {

using Rects = std::map<std::string, test::Extent>;

SipAccount line(const std::string &user, const std::string &display_name)
{
    return SipAccount{.provisioning_url = "https://pbx.example/app/provision/index.php?address=" + user,
                      .user = user,
                      .domain = "pbx.example",
                      .ha1 = "0123456789abcdef0123456789abcdef",
                      .proxy = "sip:127.0.0.1:5061;transport=tls",
                      .display_name = display_name};
}

// Each screen of an application with two lines, drawn at `scale`: the labelled
// rectangles in pixels, per screen.
std::map<int, Rects> draw_every_screen(float scale)
{
    test::UiHarness h{{.display = {1280, 1600}, .bake_fonts = true, .scale = scale}};
    EXPECT_TRUE(h.fonts_baked()) << "DejaVu Sans missing (fonts-dejavu-core)";
    test::Recorder rec;
    std::unique_ptr<NorvoApp> app = build_app(test::recording_ports(rec), {}, decode_start_images(scale));
    std::map<int, Rects> out;
    // Settings is taken as the last screen; one declared after it would not be drawn here.
    for (int s = 0; s <= static_cast<int>(Screen::Settings); ++s) {
        app->screen = static_cast<Screen>(s);
        h.frame([&app] { update(*app, {}); });
        // Further frames before anything is measured, because ImGui sizes some content from what
        // the previous frame laid out.
        h.frame(2);
        Rects &rects = out[s];
        // The rectangles are copied into the result because the harness that holds them is
        // destroyed on return.
        for (const auto &[label, unused] : h.ui().items)
            rects[label] = *h.pixel_rect(label);
    }
    return out;
}

TEST(Scale, EveryLabelledWidgetIsTwiceItsScaleOneRectangle)
{
    test::TempDir home;
    // Points APPDATA at a temporary directory for the length of the test, so the configuration
    // written below is used and not the one of whoever runs the test. The file has to exist before
    // the first draw, which builds the application.
    test::ScopedEnv appdata{"APPDATA", home.path()};
    SavedConfig c;
    c.accounts = {line("101", "Accueil"), line("102", "")};
    std::filesystem::create_directories(home.path() + "/NorvoTelecom");
    ASSERT_TRUE(save_config_file(c, home.path() + "/NorvoTelecom/config.json"));

    const std::map<int, Rects> one = draw_every_screen(1.0f);
    const std::map<int, Rects> two = draw_every_screen(2.0f);
    int compared = 0;
    for (const auto &[screen, rects] : one) {
        const Rects &doubled = two.at(screen);
        ASSERT_FALSE(rects.empty()) << "screen " << screen;
        for (const auto &[label, r] : rects) {
            SCOPED_TRACE("screen " + std::to_string(screen) + ", \"" + label + "\"");
            const auto it = doubled.find(label);
            ASSERT_NE(it, doubled.end()) << "not drawn at scale 2";
            const test::Extent &d = it->second;
            // One pixel of tolerance leaves room for edges rounded to whole pixels: 10.4 points
            // may land on 10 at scale 1 and on 21 at scale 2, one away from twice 10.
            EXPECT_NEAR(d.min.x, 2 * r.min.x, 1.0f);
            EXPECT_NEAR(d.min.y, 2 * r.min.y, 1.0f);
            EXPECT_NEAR(d.max.x, 2 * r.max.x, 1.0f);
            EXPECT_NEAR(d.max.y, 2 * r.max.y, 1.0f);
            ++compared;
        }
    }
    // Keeps the test from passing when the loops compared next to nothing.
    EXPECT_GT(compared, 40);
}

TEST(Scale, FontsAreBakedAtTheScaledPixelSizeAndDescribedInPoints)
{
    test::UiHarness one{{.bake_fonts = true, .scale = 1.0f}};
    ASSERT_TRUE(one.fonts_baked());
    const float width_one = ui::text_width("Clavier & Appel", 13.5f, false);
    // Unlike FindGlyph, this gives null for a glyph the font lacks, so a fallback glyph can't be
    // measured by mistake.
    const ImFontGlyph *a1 = ui::font(13.5f)->FindGlyphNoFallback('A');
    const int tex_one = one.ui().fonts.empty() ? 0 : ImGui::GetIO().Fonts->TexHeight;
    ASSERT_NE(a1, nullptr);
    // V coordinates run from 0 to 1 over the atlas, so their difference times the atlas height is
    // the glyph's height in texels. It is worked out now, because ui::font and ImGui::GetIO answer
    // for the second harness once that exists.
    const float a1_texels = (a1->V1 - a1->V0) * static_cast<float>(tex_one);
    const float a1_points = a1->Y1 - a1->Y0;

    test::UiHarness two{{.bake_fonts = true, .scale = 2.0f}};
    ASSERT_TRUE(two.fonts_baked());
    EXPECT_EQ(ui::font(13.5f)->FontSize, 13.5f);  // layout stays in points
    EXPECT_NEAR(ui::text_width("Clavier & Appel", 13.5f, false), width_one, 1.0f);
    const ImFontGlyph *a2 = ui::font(13.5f)->FindGlyphNoFallback('A');
    ASSERT_NE(a2, nullptr);
    const float a2_texels = (a2->V1 - a2->V0) * static_cast<float>(ImGui::GetIO().Fonts->TexHeight);
    // Twice the texels for about the same size in points: one texel per pixel at scale 2.
    EXPECT_NEAR(a2_texels, 2 * a1_texels, 2.0f);
    EXPECT_NEAR(a2->Y1 - a2->Y0, a1_points, 1.0f);
    // A glyph 10 points high must own 20 texels, the same as the pixels it covers.
    EXPECT_NEAR((a2->Y1 - a2->Y0) * 2, a2_texels, 0.01f);
}

TEST(Scale, WindowScaleFollowsTheMonitorWithinBounds)
{
    // The larger axis wins (1 and 2 give 2), the result is kept between 1 and 4, and a value just
    // off 1 such as 1.01 snaps to 1 while 1.5 is kept. NaN and 0 both give 1, so a bad reading
    // still yields a usable scale.
    const struct {
        float x, y, expected;
    } cases[] = {{1, 1, 1}, {2, 2, 2}, {1.5f, 1.5f, 1.5f}, {1.01f, 1.01f, 1}, {192 / 96.0f, 192 / 96.0f, 2},
                 {0.5f, 0.5f, 1}, {6, 6, 4}, {1, 2, 2}, {NAN, NAN, 1}, {0, 0, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(ui::window_scale(c.x, c.y), c.expected) << c.x << "×" << c.y;
}

}  // namespace
}  // namespace norvo
