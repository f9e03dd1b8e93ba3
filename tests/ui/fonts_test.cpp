#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "ui/ui.h"
#include "ui_harness.h"

namespace norvo {
namespace {

// The code points where the fonts hold the four emoji, in UTF-8.
#define PHONE "\xC2\x80"
#define BELL "\xC2\x81"
#define GREEN "\xC2\x82"
#define REFRESH "\xC2\x83"

TEST(Drawable, MapsTheFourEmojiToTheirGlyphsAndOtherControlsToThePlaceholder)
{
    const struct {
        const char *text;
        const char *drawn;
    } cases[] = {
        {"📞 Appel", PHONE " Appel"},
        {"🔔🟢🔄", BELL GREEN REFRESH},
        {"Ligne 🟢 connectée", "Ligne " GREEN " connectée"},
        {"a\xC2\x80" "b\xC2\x9F", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},  // C1 controls in the text itself
        {"Γειά Привет שלום مرحبا", "Γειά Привет שלום مرحبا"},
        {"Numéro composé… « Écouter » l’accueil — ✖ ↗ ☎", "Numéro composé… « Écouter » l’accueil — ✖ ↗ ☎"},
        {"😀 reste tel quel", "😀 reste tel quel"},
        {"", ""},
        {"\xF0\x9F\x93", "\xF0\x9F\x93"},  // a cut-off emoji is left alone
    };
    for (const auto &c : cases)
        EXPECT_EQ(ui::drawable(c.text), c.drawn) << c.text;
    EXPECT_EQ(ui::drawable("📞").size(), 2u);
}

TEST(Text, TellsScriptsBeyondLatinAndCharactersLostByTheFields)
{
    for (const char *t : {"Γιώργος", "Иван Петров", "דוד", "محمد", "Jean Ωmega"})
        EXPECT_TRUE(ui::needs_scripts(t)) << t;
    for (const char *t : {"", "Jean Dupont", "Numéro composé… « Écouter » — ✖", "😀", "Ÿ ſ"})
        EXPECT_FALSE(ui::needs_scripts(t)) << t;
    // What an ImGui field holds after an emoji was typed into it: U+FFFD.
    EXPECT_TRUE(ui::has_lost_character("Merci \xEF\xBF\xBD"));
    EXPECT_FALSE(ui::has_lost_character("Merci 📞 Γειά"));
}

class BakedFonts : public ::testing::Test {
protected:
    test::UiHarness h{{.bake_fonts = true}};
};

TEST_F(BakedFonts, HoldEverySymbolTheScreensUseAtEverySize)
{
    ASSERT_TRUE(h.fonts_baked()) << "DejaVu Sans missing (fonts-dejavu-core)";
    const std::string symbols = "AzÀÿŒœĀžéèàçÉ…—–·●«»’‘“”€✖↗☎✓•→←▶■" PHONE BELL GREEN REFRESH;
    ASSERT_EQ(h.ui().fonts.size(), ui::first_frame_fonts().size());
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

TEST_F(BakedFonts, BakesAPairWhenFirstDrawnAndDefaultsToRegular13_5)
{
    ASSERT_TRUE(h.fonts_baked());
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 13.5f);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], ImGui::GetIO().FontDefault);
    const std::size_t before = h.ui().fonts.size();
    // Not among the first frame's fonts: the nearest stands in, and the frame
    // that asked is run again with the pair baked.
    EXPECT_NE(ui::font(21, true)->FontSize, 21);
    h.frame([] { test::in_window([] { ui::text("Appel reçu", 21, true, 0xFF3E3E3E); }); });
    EXPECT_EQ(h.ui().fonts.size(), before + 1);
    // Sizes are taken to the half point.
    EXPECT_EQ(ui::font(21, true)->FontSize, 21);
    EXPECT_EQ(ui::font(20.9f, true)->FontSize, 21);
    EXPECT_EQ(ui::font(13.6f)->FontSize, 13.5f);
    EXPECT_FALSE(ui::fonts_wanted());
    EXPECT_NE(ui::font(17.5f, true)->FontSize, 17.5f);
    EXPECT_TRUE(ui::fonts_wanted());  // 17.5 bold was asked for and is not baked
    // Bold text is wider than regular at one size.
    EXPECT_GT(ui::text_width("Appeler", 15, true), ui::text_width("Appeler", 15, false));
}

TEST_F(BakedFonts, ScriptsBeyondLatinOnlyWhereNamesAndMessagesAreDrawn)
{
    ASSERT_TRUE(h.fonts_baked());
    const ImWchar letters[] = {0x03A9 /* Ω */, 0x0416 /* Ж */, 0x05D0 /* א */, 0x0645 /* م */};
    // The text fields' font has them; a caption size does not.
    for (ImWchar c : letters) {
        EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback(c), nullptr) << std::hex << c;
        EXPECT_EQ(ui::font(11.5f, true)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    // A name in Cyrillic drawn at 15 bold brings the scripts to that size only.
    h.frame([] { test::in_window([] { ui::text("Иван Петров", 15, true, 0xFF3E3E3E); }); });
    EXPECT_NE(ui::font_for("Иван", 15, true)->FindGlyphNoFallback(0x0416), nullptr);
    EXPECT_EQ(ui::font(15, true), ui::font_for("Иван", 15, true));
    EXPECT_EQ(ui::font(11.5f, true)->FindGlyphNoFallback(0x0416), nullptr);
    // What no font has keeps a visible placeholder.
    const ImFont *f = ui::font(15, true);
    EXPECT_EQ(f->FallbackChar, '?');
    EXPECT_NE(f->FindGlyph(0x4E2D /* 中 */), nullptr);
    EXPECT_GT(ui::text_width("中", 15, true), 2.0f);
}

TEST_F(BakedFonts, EmojiGlyphsCarryColour)
{
    ASSERT_TRUE(h.fonts_baked());
    ImFontAtlas &atlas = *ImGui::GetIO().Fonts;
    ASSERT_NE(atlas.TexPixelsRGBA32, nullptr);
    const ImFontGlyph *green = ui::font(20)->FindGlyphNoFallback(0x82);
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
