#include <string>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "ui/ui.h"
#include "ui_harness.h"

namespace norvo {
namespace {

TEST(Drawable, MapsTheFourEmojiToPrivateUseGlyphs)
{
    const struct {
        const char *text;
        const char *drawn;
    } cases[] = {
        {"📞 Appel", "\uE000 Appel"},
        {"🔔🟢🔄", "\uE001\uE002\uE003"},
        {"Ligne 🟢 connectée", "Ligne \uE002 connectée"},
        {"Numéro composé… « Écouter » l’accueil — ✖ ↗ ☎", "Numéro composé… « Écouter » l’accueil — ✖ ↗ ☎"},
        {"😀 reste tel quel", "😀 reste tel quel"},
        {"", ""},
        {"\xF0\x9F\x93", "\xF0\x9F\x93"},  // a cut-off emoji is left alone
    };
    for (const auto &c : cases)
        EXPECT_EQ(ui::drawable(c.text), c.drawn) << c.text;
    EXPECT_EQ(ui::drawable("📞").size(), 3u);
}

class BakedFonts : public ::testing::Test {
protected:
    test::UiHarness h{{.bake_fonts = true}};
};

TEST_F(BakedFonts, HoldEverySymbolTheScreensUseAtEverySize)
{
    ASSERT_TRUE(h.fonts_baked()) << "DejaVu Sans missing (fonts-dejavu-core)";
    const std::string symbols = "AzÀÿŒœĀžéèàçÉ…—–·●«»’‘“”€✖↗☎✓•→←▶■\uE000\uE001\uE002\uE003";
    ASSERT_EQ(h.ui().fonts.size(), 42u);
    for (const ui::BakedFont &f : h.ui().fonts) {
        for (const char *p = symbols.c_str(); *p != 0;) {
            unsigned int cp = 0;
            p += ImTextCharFromUtf8(&cp, p, nullptr);
            EXPECT_NE(f.font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                << "U+" << std::hex << cp << " missing at " << f.size << (f.bold ? " bold" : "");
        }
    }
    // The baked atlas draws: one frame of text in every emoji.
    h.frame([] { test::in_window([] { ui::text("📞 🔔 🟢 🔄 Appel reçu", 20, true, 0xFF3E3E3E); }); });
    EXPECT_GT(h.draw_data().TotalVtxCount, 4 * 6);
}

TEST_F(BakedFonts, PicksTheNearestSizeOfTheWeightAndDefaultsToRegular13_5)
{
    ASSERT_TRUE(h.fonts_baked());
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 13.5f);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], ImGui::GetIO().FontDefault);
    const struct {
        float asked;
        bool bold;
        float got;
    } cases[] = {{13.5f, false, 13.5f}, {13.6f, false, 13.5f}, {16.4f, true, 16}, {21, true, 20},
                 {40, false, 28},       {4, true, 10},          {17.5f, true, 17.5f}};
    for (const auto &c : cases) {
        ImFont *f = ui::font(c.asked, c.bold);
        EXPECT_EQ(f->FontSize, c.got) << c.asked;
        bool found = false;
        for (const ui::BakedFont &b : h.ui().fonts)
            found |= b.font == f && b.bold == c.bold;
        EXPECT_TRUE(found) << c.asked << (c.bold ? " bold" : "");
    }
    // Bold text is wider than regular at one size.
    EXPECT_GT(ui::text_width("Appeler", 15, true), ui::text_width("Appeler", 15, false));
}

TEST_F(BakedFonts, EmojiGlyphsCarryColour)
{
    ASSERT_TRUE(h.fonts_baked());
    ImFontAtlas &atlas = *ImGui::GetIO().Fonts;
    ASSERT_NE(atlas.TexPixelsRGBA32, nullptr);
    const ImFontGlyph *green = ui::font(20)->FindGlyphNoFallback(0xE002);
    ASSERT_NE(green, nullptr);
    // The 🟢 glyph is mostly green: count opaque pixels whose green beats red and blue.
    const int x0 = static_cast<int>(green->U0 * static_cast<float>(atlas.TexWidth));
    const int x1 = static_cast<int>(green->U1 * static_cast<float>(atlas.TexWidth));
    const int y0 = static_cast<int>(green->V0 * static_cast<float>(atlas.TexHeight));
    const int y1 = static_cast<int>(green->V1 * static_cast<float>(atlas.TexHeight));
    int green_pixels = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned char *px = reinterpret_cast<const unsigned char *>(&atlas.TexPixelsRGBA32[y * atlas.TexWidth + x]);
            green_pixels += px[3] > 200 && px[1] > px[0] + 40 && px[1] > px[2] + 40;
        }
    EXPECT_GT(green_pixels, (x1 - x0) * (y1 - y0) / 3);
    // Placed on the text line: the glyph spans the baseline region of the font.
    EXPECT_GT(green->Y1, ui::font(20)->Ascent - 2);
    EXPECT_GT(green->Y0, -1);
}

TEST(Text, WithoutBakedFontsUsesTheDefaultFontAtTheAskedSize)
{
    test::UiHarness h;
    EXPECT_TRUE(h.ui().fonts.empty());
    EXPECT_EQ(ui::font(20, true), ImGui::GetIO().Fonts->Fonts[0]);
    EXPECT_FLOAT_EQ(ui::text_width("Appeler", 26, false), 2 * ui::text_width("Appeler", 13, false));

    ImVec2 after_one{}, after_wrapped{};
    h.frame([&] {
        test::in_window([&] {
            ui::text("Une ligne", 13, false, 0xFF3E3E3E);
            after_one = ImGui::GetCursorScreenPos();
            ImGui::PushItemWidth(60);
            ImGui::BeginChild("narrow", {80, 300});
            ui::text_wrapped("Un texte assez long pour passer à la ligne plusieurs fois", 13, false, 0xFF3E3E3E);
            after_wrapped = ImGui::GetCursorScreenPos();
            ImGui::EndChild();
            ImGui::PopItemWidth();
        });
    });
    EXPECT_GT(after_wrapped.y - after_one.y, 4 * 13);
}

}  // namespace
}  // namespace norvo
