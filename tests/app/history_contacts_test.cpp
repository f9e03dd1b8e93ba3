// The history, contacts and voicemail screens clicked through the running
// application: what they list, what they call, and what they save.
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace norvo {
namespace {

using test::test_line;

// Adds two helpers to the shared screen fixture: one reads the configuration back from disk, the
// other jumps straight to a screen. The tests set app state directly, draw a frame, click by
// label, then check the drawn labels, the recorded commands and, for a new contact, the file.
class ListScreens : public test::ScreenTest {
protected:
    // Reads the file and not app->config, so a change that was made in memory but never written
    // fails the test. A load problem is reported without stopping the test.
    SavedConfig saved()
    {
        LoadedConfig loaded = load_config_file(home.path() + "/NorvoTelecom/config.json");
        EXPECT_EQ(loaded.problem, "");
        return loaded.config;
    }
    // Sets the screen without using the navigation. The frame is needed because shown() only knows
    // the labels of the last frame drawn.
    void show(Screen screen)
    {
        app->screen = screen;
        frame();
    }
};

TEST_F(ListScreens, HistoryFiltersByTheDirectionWordAndSaysWhenNothingMatches)
{
    start();
    app->config.history.clear();
    show(Screen::History);
    for (const char *filter : {"Tous", "Entrants", "Sortants"}) {
        click(filter);
        EXPECT_TRUE(shown("Aucun appel enregistré pour ce filtre.")) << filter;
    }

    // Entry 4, "Manqué", matches neither direction word, so it is expected only under "Tous".
    app->config.history = {
        {"09 h 14", "Entrant", "418 555-0199", 42},
        {"09 h 20", "Sortant", "102", 7},
        {"09 h 31", "Appel Entrant transféré", "103", 3},  // the word inside a longer text
        {"09 h 40", "entrant", "104", 1},                   // another case: not the word
        {"09 h 52", "Manqué", "105", 0},
    };
    struct Case {
        const char *filter;
        std::vector<int> listed;
    };
    // "Tous" comes last on purpose: the checks after the loop need entry 0 listed and the filter
    // back on AllCalls.
    for (const Case &c : {Case{"Entrants", {0, 2}}, Case{"Sortants", {1}}, Case{"Tous", {0, 1, 2, 3, 4}}}) {
        click(c.filter);
        EXPECT_FALSE(shown("Aucun appel enregistré pour ce filtre.")) << c.filter;
        for (int i = 0; i < 5; ++i) {
            const bool expected = std::find(c.listed.begin(), c.listed.end(), i) != c.listed.end();
            // The button's suffix is the entry's index in the whole history, not its row in the
            // filtered list: under "Sortants" the only row is "Rappeler##1".
            EXPECT_EQ(shown("Rappeler##" + std::to_string(i)), expected) << c.filter << " entry " << i;
        }
    }
    EXPECT_TRUE(shown("Entrant · 09 h 14 · Durée : 42 s · Audio chiffré SRTP"));
    EXPECT_EQ(app->history_filter, HistoryFilter::AllCalls);
}

TEST_F(ListScreens, RappelerCallsThePeerBackAndLeavesTheHistory)
{
    start();
    app->config.history = {{"09 h 14", "Entrant", "418 555-0199", 42}, {"09 h 20", "Sortant", "Julie (102)", 7}};
    show(Screen::History);
    click("Rappeler##0");
    // The dialled number loses its space and dash, while dial_input keeps the text as the history
    // had it. take_commands() also empties the record, so the next check sees only the second
    // call.
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 4185550199"});
    EXPECT_EQ(app->dial_input, "418 555-0199");
    EXPECT_EQ(app->screen, Screen::Dialer);

    // A "Name (number)" label calls the number, not the digits of the whole label.
    show(Screen::History);
    // The first call switched to the dialer, so the history had to be shown again before this
    // button could be clicked.
    click("Rappeler##1");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 102"});
}

TEST_F(ListScreens, ContactSearchIgnoresCaseOnNamesAndExtensions)
{
    start();
    app->config.contacts = {{"101", "julie tremblay", "Ventes", "Disponible"},
                            {"205", "Élise Roy", "Comptabilité", "Occupé"},
                            {"4185550199", "Marc Côté", "Soutien", "Absent"}};
    show(Screen::Contacts);
    const std::string julie = "julie tremblay — Poste/Nº 101";
    const std::string elise = "Élise Roy — Poste/Nº 205";
    const std::string marc = "Marc Côté — Poste/Nº 4185550199";
    struct Case {
        const char *search;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"", {julie, elise, marc}},
        {"JULIE", {julie}},
        {"élise", {elise}},  // accented capitals fold too
        {"555", {marc}},     // extensions are searched
        {"zzz", {}},         // no match: an empty list, no message
    };
    for (const Case &c : cases) {
        app->contact_search = c.search;
        frame();
        // Every title is checked for each search, so a contact wrongly listed fails just as a
        // missing one does.
        for (const std::string &title : {julie, elise, marc}) {
            const bool expected = std::find(c.listed.begin(), c.listed.end(), title) != c.listed.end();
            EXPECT_EQ(shown(title), expected) << "search \"" << c.search << "\": " << title;
        }
    }
}

TEST_F(ListScreens, AddingAContactTrimsCleansDefaultsTheRoleAndSaves)
{
    start();
    app->config.contacts.clear();
    show(Screen::Contacts);

    // The name loses its outer spaces and " 418-555 0111 " becomes 4185550111. The department is
    // left blank, which gives the role "Contact".
    ui.type_text("##new_contact_name", "  Yves Caron ");
    ui.type_text("##new_contact_ext", " 418-555 0111 ");
    click("Ajouter");
    const BlfContact yves{"4185550111", "Yves Caron", "Contact", "Disponible"};
    EXPECT_EQ(app->config.contacts, std::vector<BlfContact>{yves});
    EXPECT_EQ(app->new_contact_name, "");
    EXPECT_EQ(app->new_contact_ext, "");
    EXPECT_EQ(saved().contacts, std::vector<BlfContact>{yves});
    EXPECT_TRUE(shown("Yves Caron — Poste/Nº 4185550111"));

    // Missing name, missing number, or a number with nothing to dial: nothing
    // added and the fields keep their text.
    struct Case {
        const char *name, *ext, *dept;
    };
    // One case per refusal: a blank name, a blank number, and "poste", which holds nothing that
    // can be dialled. The size stays 1 because Yves is already there.
    for (const Case &c : {Case{"   ", "102", "Ventes"}, Case{"Julie", " ", ""}, Case{"Julie", "poste", ""}}) {
        app->new_contact_name = c.name;
        app->new_contact_ext = c.ext;
        app->new_contact_dept = c.dept;
        frame();
        click("Ajouter");
        EXPECT_EQ(app->config.contacts.size(), 1u) << c.name << "/" << c.ext;
        EXPECT_EQ(app->new_contact_name, c.name);
        EXPECT_EQ(app->new_contact_ext, c.ext);
        EXPECT_EQ(app->new_contact_dept, c.dept);
    }
    // The "poste" case ran last, so its message is still in the last frame.
    EXPECT_TRUE(shown("Aucun numéro à composer : tapez des chiffres, *, # ou +, ou une adresse SIP."));
    EXPECT_EQ(saved().contacts.size(), 1u);

    app->new_contact_name = "Julie";
    app->new_contact_ext = "102";
    app->new_contact_dept = "  Ventes ";
    frame();
    click("Ajouter");
    // Stops the test here if the contact is missing, since the next line reads index 1.
    ASSERT_EQ(app->config.contacts.size(), 2u);
    EXPECT_EQ(app->config.contacts[1], (BlfContact{"102", "Julie", "Ventes", "Disponible"}));  // at the end
}

TEST_F(ListScreens, AppelerCallsTheContactsExtension)
{
    start();
    app->config.contacts = {{"101", "Julie", "Ventes", "Disponible"}, {"205", "Élise", "Compta", "Occupé"}};
    show(Screen::Contacts);
    // The suffix is the contact's extension here, unlike the history's buttons, which carry an
    // index.
    click("Appeler##205");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 205"});
    EXPECT_EQ(app->dial_input, "205");
    EXPECT_EQ(app->screen, Screen::Dialer);
}

TEST_F(ListScreens, VoicemailSpeedsAndMailboxCalls)
{
    // The active line counts from 0, so 1 is the line labelled "Ligne 2" below.
    start({test_line("101"), test_line("102")}, 1);
    show(Screen::Voicemail);
    // Ending on "1x" makes that click prove something: the speed was 1.5 just before.
    for (const auto &[label, value] : {std::pair{"1.25x", 1.25f}, {"1.5x", 1.5f}, {"1x", 1.0f}}) {
        click(label);
        EXPECT_FLOAT_EQ(app->voicemail_speed, value) << label;
    }
    EXPECT_TRUE(rec.commands.empty());  // the speed calls nobody

    // The label follows the active line; the code dialled stays *97.
    click("Boîte vocale *97 (Ligne 2)");
    click("Boîte vocale générale (*98)");
    EXPECT_EQ(take_commands(), (std::vector<std::string>{"dial *97", "dial *98"}));
}

}  // namespace
}  // namespace norvo
