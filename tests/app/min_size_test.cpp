// The window at its minimum size (920 × 580 points) with the application's own
// fonts: on every screen, with the update banner up, every labelled widget lies
// inside the window, and the banner's title never runs under its button.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace norvo::test {
namespace {

constexpr float MIN_WIDTH = 920;
constexpr float MIN_HEIGHT = 580;
// The central area keeps a 20-point margin inside the window's right edge; a
// widget past it is clipped or drawn over the frame of its card.
constexpr float RIGHT_LIMIT = MIN_WIDTH - 20;

class MinimumSizeTest : public AppFixture {
protected:
    MinimumSizeTest() : AppFixture({.display = {MIN_WIDTH, MIN_HEIGHT}, .bake_fonts = true}) {}

    // Every widget drawn in the last frame lies across the window's width (its
    // margin kept); those
    // not in the scrolled part (they start above the bottom edge) also across
    // its height.
    void expect_all_inside(const std::string &where)
    {
        ASSERT_FALSE(ui.ui().items.empty()) << where;
        for (const auto &[label, item] : ui.ui().items) {
            EXPECT_GE(item.min.x, 0.0f) << where << ": " << label;
            EXPECT_LE(item.max.x, RIGHT_LIMIT) << where << ": " << label << " ends at x = " << item.max.x;
            if (item.min.y < MIN_HEIGHT) {
                EXPECT_GE(item.min.y, 0.0f) << where << ": " << label;
            }
        }
    }
};

TEST_F(MinimumSizeTest, EveryScreenFitsWithTheUpdateBanner)
{
    save_lines({test_line("101", "Réception principale"), test_line("102")});
    launch();
    ASSERT_TRUE(ui.fonts_baked());
    app->update_state.state =
        UpdateState::Ready{"/tmp/norvo-telecom_12.10.3.deb", "12.10.3", "Appels plus clairs et nouvelle sonnerie.",
                           "Installation impossible : l'administrateur n'a pas autorisé l'installation"};
    const std::vector<std::pair<Screen, const char *>> screens{
        {Screen::Dialer, "clavier"},       {Screen::History, "historique"}, {Screen::Contacts, "contacts"},
        {Screen::Voicemail, "messagerie"}, {Screen::Sms, "SMS"},            {Screen::Settings, "paramètres"}};
    for (const auto &[screen, name] : screens) {
        app->screen = screen;
        frame();
        frame();
        expect_all_inside(name);
    }

    app->screen = Screen::Dialer;
    frame();
    frame();
    // The presence card's header and its call buttons are drawn, inside.
    EXPECT_TRUE(shown("PRÉSENCE BLF DE L'ÉQUIPE (PBX NORVO)"));
    const std::string title = "Mise à jour v12.10.3 disponible et prête à être installée !";
    const ui::LabeledItem &text = item(title);
    const ui::LabeledItem &button = item("Redémarrer et appliquer");
    EXPECT_LE(text.max.x, button.min.x) << "the title runs under the button";
}

TEST_F(MinimumSizeTest, ActivationScreenFits)
{
    launch();
    ASSERT_TRUE(ui.fonts_baked());
    frame();
    expect_all_inside("activation");
}

}  // namespace
}  // namespace norvo::test
