// The dialer drawn headless inside the running application: what its captions
// say for the active line, and which calls and tones its controls produce.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "screens/screens.h"
#include "ui/palette.h"

namespace norvo {
namespace {

using test::test_line;

class Dialer : public test::ScreenTest {};

TEST_F(Dialer, CaptionAndCallButtonFollowTheActiveLine)
{
    start({test_line("101"), test_line("102")});
    struct Case {
        std::vector<SipAccount> lines;
        std::uint64_t active;
        const char *caption;
        const char *button;
    };
    const Case cases[] = {
        {{}, 0, "COMPOSER UN NUMÉRO OU UN POSTE", "Appeler (Ligne 1)"},
        {{test_line("101"), test_line("102")}, 1, "COMPOSER SUR LIGNE 2 (POSTE 102)", "Appeler (Ligne 2)"},
        // A line index past the list: the last line's user, the index's number.
        {{test_line("101"), test_line("102")}, 3, "COMPOSER SUR LIGNE 4 (POSTE 102)", "Appeler (Ligne 4)"},
    };
    for (const Case &c : cases) {
        app->config.accounts = c.lines;
        app->config.active_line = c.active;
        // Drawn alone: without lines the window would show the activation page.
        ui.frame([this] { test::in_window([this] { draw_dialer_screen(*app); }); });
        EXPECT_TRUE(shown(c.caption)) << c.caption;
        EXPECT_TRUE(shown(c.button)) << c.button;
    }
}

TEST_F(Dialer, TypedNumberShowsItsCleanFormAndEnterCallsIt)
{
    start();
    ui.type_text("##dial_input", "418 555-0199");
    EXPECT_EQ(app->dial_input, "418 555-0199");
    EXPECT_TRUE(shown("Numéro nettoyé : 4185550199"));
    EXPECT_TRUE(rec.commands.empty());  // typing alone calls nobody

    ui.press_key(ImGuiKey_Enter);
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 4185550199"});
    EXPECT_EQ(app->dial_input, "418 555-0199");  // kept after the call

    // An already clean number shows no cleaned line; the call button dials it.
    app->dial_input = "102";
    frame();
    for (const auto &[label, unused] : ui.ui().items)
        EXPECT_EQ(label.find("Numéro nettoyé"), std::string::npos) << label;
    click("Appeler (Ligne 1)");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 102"});
}

TEST_F(Dialer, TextWithNothingToDialSaysSoAndCallsNobody)
{
    start();
    ui.type_text("##dial_input", "Julie");
    EXPECT_TRUE(shown("Aucun numéro à composer : tapez des chiffres, *, # ou +, ou une adresse SIP."));
    click("Appeler (Ligne 1)");
    EXPECT_TRUE(rec.commands.empty());
    EXPECT_EQ(app->dial_input, "Julie");  // kept for correcting
}

TEST_F(Dialer, EraseKeyRemovesOneWholeCharacter)
{
    start();
    app->dial_input = "12È";
    click("##effacer");
    EXPECT_EQ(app->dial_input, "12");
    app->dial_input = "é";
    click("##effacer");
    EXPECT_EQ(app->dial_input, "");
    click("##effacer");  // nothing left: nothing happens
    EXPECT_EQ(app->dial_input, "");
    EXPECT_TRUE(rec.commands.empty());
}

TEST_F(Dialer, KeysAppendTheirCharacterAndPlayItsTone)
{
    start();
    app->dial_input = "9";
    for (const char *key : {"1##clavier", "*##clavier", "0##clavier", "###clavier"})
        click(key);
    EXPECT_EQ(app->dial_input, "91*0#");
    EXPECT_EQ(rec.dtmf_tones, "1*0#");
    EXPECT_TRUE(rec.commands.empty());  // no DTMF is sent from the dialer
}

// Characters typed on the keyboard, reaching the window without a field.
void type_keys(test::UiHarness &ui, const char *utf8)
{
    ImGui::SetCurrentContext(ui.context());
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    ui.frame();
}

TEST_F(Dialer, KeyboardDialsWithNoFieldFocused)
{
    start();
    type_keys(ui, "5a1+é*#");  // letters are not for the number
    EXPECT_EQ(app->dial_input, "51+*#");
    EXPECT_EQ(rec.dtmf_tones, "51*#");  // each key's tone, as on the keypad
    ui.press_key(ImGuiKey_Backspace);
    EXPECT_EQ(app->dial_input, "51+*");
    EXPECT_TRUE(rec.commands.empty());
    app->dial_input = "102";
    ui.press_key(ImGuiKey_Enter);
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 102"});

    // Typing into the field itself is the field's business: Enter calls once,
    // Backspace erases once.
    ui.type_text("##dial_input", "3");
    EXPECT_EQ(app->dial_input, "1023");
    ui.press_key(ImGuiKey_Backspace);
    EXPECT_EQ(app->dial_input, "102");
    ui.press_key(ImGuiKey_Enter);
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 102"});
}

TEST_F(Dialer, EscapeKeepsTheTypedNumber)
{
    start();
    ui.type_text("##dial_input", "418 555");
    ui.press_key(ImGuiKey_Escape);
    EXPECT_EQ(app->dial_input, "418 555");
    EXPECT_FALSE(ImGui::IsAnyItemActive());  // the field let go of the keyboard
    type_keys(ui, "1");  // so keys go to the number again
    EXPECT_EQ(app->dial_input, "418 5551");
    EXPECT_TRUE(rec.commands.empty());
}

TEST_F(Dialer, KeysWaitWhileTheReplacementPromptIsOpen)
{
    start();
    app->pending_provision = PendingProvision{"pbx.example", {test_line("301")}};
    frame();
    ASSERT_TRUE(shown("Garder mes lignes"));
    type_keys(ui, "12");
    ui.press_key(ImGuiKey_Enter);
    EXPECT_EQ(app->dial_input, "");
    EXPECT_TRUE(rec.commands.empty());
}

TEST_F(Dialer, PresenceCardCallsAContactWithItsStatusColour)
{
    start();
    app->config.contacts = {
        {"100", "Réception", "Accueil", "En ligne"},
        {"102", "Julie", "Ventes", "Disponible"},
        {"103", "Marc", "Soutien", "en ligne"},  // not exactly "En ligne"
        {"104", "Zoé", "Direction", "Occupé"},
    };
    app->dial_input = "999";
    frame();
    auto dot_colour = [this](const std::string &ext) {
        const ui::LabeledItem &dot = item("##presence" + ext);
        return ui.colour_at({(dot.min.x + dot.max.x) / 2, (dot.min.y + dot.max.y) / 2});
    };
    EXPECT_EQ(dot_colour("100"), SUCCESS);
    EXPECT_EQ(dot_colour("102"), SUCCESS);
    EXPECT_EQ(dot_colour("103"), ACCENT);
    EXPECT_EQ(dot_colour("104"), ACCENT);

    click("Appeler##102");
    EXPECT_EQ(app->dial_input, "102");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 102"});
}

TEST_F(Dialer, RecentCallsShowTheThreeLatestAndCallBack)
{
    start();
    frame();
    EXPECT_TRUE(shown("Aucun appel récent sur ce poste."));
    for (int i = 0; i < 5; ++i)
        app->config.history.push_back({"10:0" + std::to_string(i), "Sortant (Ligne 1)",
                                       "Client " + std::to_string(i) + " (51455500" + std::to_string(i) + "0)",
                                       static_cast<std::uint32_t>(i)});
    frame();
    EXPECT_FALSE(shown("Aucun appel récent sur ce poste."));
    EXPECT_TRUE(shown("Rappeler##2"));
    EXPECT_FALSE(shown("Rappeler##3"));

    // The number in the label's parentheses, not the digits of the name too.
    click("Rappeler##1");
    EXPECT_EQ(app->dial_input, "5145550010");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 5145550010"});

    app->config.history[0].peer = "201";
    frame();
    click("Rappeler##0");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 201"});
}

}  // namespace
}  // namespace norvo
