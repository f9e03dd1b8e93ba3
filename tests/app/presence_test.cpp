// The busy lamps clicked through the running application: what is watched and
// when, what each lamp shows on the dialer and the contacts screen, and what
// each contact's button does.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "ui/palette.h"

namespace norvo {
namespace {

using Numbers = std::vector<std::string>;

class Lamps : public test::ScreenTest {
protected:
    const BlfContact julie{"101", "Julie", "Ventes", "Occupé"};
    const BlfContact marc{"102", "Marc", "Soutien", "Disponible"};

    // Two lines saved, two contacts, line 1 registered.
    void start_registered()
    {
        start();
        app->config.contacts = {julie, marc};
        save_config(*app);
        send({SipEvent::Registered{0, "Connecté"}});
    }
    // A lamp's change, then the frames until the next half-second tick shows it.
    void lamp(const std::string &number, PresenceState state, PresenceCaller caller = {})
    {
        send({SipEvent::Presence{number, state, std::move(caller)}});
        next_half_second();
    }
    // Frames until one of them starts a new half second (the lamps' and the blink's tick).
    void next_half_second()
    {
        const double tick = std::floor(ImGui::GetTime() * 2);
        while (std::floor(ImGui::GetTime() * 2) == tick)
            frame();
    }
    // What the last frame drew, as the window compares it with what is shown.
    std::uint64_t picture() const
    {
        std::uint64_t h = 1469598103934665603ull;
        const ImDrawData &data = ui.draw_data();
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList *list = data.CmdLists[n];
            for (const ImDrawVert &v : list->VtxBuffer) {
                std::uint32_t words[3];
                std::memcpy(&words[0], &v.pos.x, 4);
                std::memcpy(&words[1], &v.pos.y, 4);
                words[2] = v.col;
                for (std::uint32_t w : words)
                    h = (h ^ w) * 1099511628211ull;
            }
            h = (h ^ static_cast<std::uint64_t>(list->IdxBuffer.size())) * 1099511628211ull;
        }
        return h;
    }
    void active_call(const std::string &id, const std::string &number)
    {
        rec.send({SipEvent::CallOutgoing{id, 0, "sip:" + number + "@pbx.example", ""}});
        send({SipEvent::CallEstablished{id, 0, "sip:" + number + "@pbx.example", "G722"}});
    }
    static PresenceCaller named_dialog()
    {
        return {.name = "Client", .uri = "sip:200@pbx.example", .target = "sip:200@127.0.0.1:5070",
                .call_id = "abc@host", .local_tag = "t1", .remote_tag = "f1"};
    }
};

TEST_F(Lamps, WatchedWhileALineIsRegisteredAndSentAgainOnEveryChange)
{
    start();
    app->config.contacts = {julie, marc, julie};  // a number listed twice is watched once
    frame();
    EXPECT_TRUE(rec.watches.empty()) << "nothing is watched without a registered line";

    send({SipEvent::Registered{0, "Connecté"}});
    frame();
    EXPECT_EQ(rec.watches, (std::vector<Numbers>{{"101", "102"}})) << "once, not every frame";

    // A contact added on the contacts screen is watched at once.
    app->screen = Screen::Contacts;
    frame();
    ui.type_text("##new_contact_name", "Élise");
    ui.type_text("##new_contact_ext", "205");
    click("Ajouter");
    EXPECT_EQ(rec.watches.back(), (Numbers{"101", "102", "205"}));

    // A line change hands the new line the list; a line lost and back again too.
    const std::size_t before = rec.watches.size();
    select_active_line(*app, 1);
    frame();
    EXPECT_EQ(rec.watches.size(), before + 1);
    send({SipEvent::RegisterFailed{0, "Délai dépassé"}});
    EXPECT_EQ(rec.watches.size(), before + 1);
    send({SipEvent::Registered{0, "Connecté"}});
    EXPECT_EQ(rec.watches.size(), before + 2);

    // At most fifty numbers.
    app->config.contacts.clear();
    for (int i = 0; i < 60; ++i)
        app->config.contacts.push_back({std::to_string(300 + i), "N", "R", "Disponible"});
    frame();
    EXPECT_EQ(rec.watches.back().size(), MAX_WATCHED);
    EXPECT_EQ(rec.watches.back().front(), "300");
}

TEST_F(Lamps, EachLiveStateShowsItsWordsAndColourAndIsNeverSaved)
{
    start_registered();
    const struct {
        PresenceState state;
        const char *detail;
        ImU32 colour;
        bool blinking;
    } cases[] = {
        {PresenceState::Unknown, "Ventes · Occupé", ACCENT, false},  // the stored status
        {PresenceState::Available, "Ventes · Disponible", SUCCESS, false},
        {PresenceState::Ringing, "Ventes · Sonne…", ACCENT, true},
        {PresenceState::Busy, "Ventes · En communication", DANGER, false},
    };
    for (const auto &c : cases) {
        lamp("101", c.state);
        for (Screen screen : {Screen::Dialer, Screen::Contacts}) {
            app->screen = screen;
            frame();
            EXPECT_TRUE(shown(c.detail)) << c.detail << " on screen " << static_cast<int>(screen);
        }
        const LampLook look = lamp_look(lamp_of(app->presence, "101"), julie);
        EXPECT_EQ(look.colour, c.colour) << c.detail;
        EXPECT_EQ(look.blinking, c.blinking) << c.detail;
    }
    EXPECT_TRUE(blink_lit(10.2) && !blink_lit(10.7) && blink_lit(11.1)) << "1 Hz, half lit";

    // The live state never reaches the saved contacts.
    lamp("101", PresenceState::Busy);
    save_config(*app);
    EXPECT_EQ(load_config_file(config_path()).config.contacts, (std::vector<BlfContact>{julie, marc}));

    // A number no longer watched, or no registered line: back to the stored status.
    lamp("999", PresenceState::Busy);
    EXPECT_EQ(lamp_of(app->presence, "999").state, PresenceState::Unknown);
    send({SipEvent::RegisterFailed{0, "Délai dépassé"}});
    app->screen = Screen::Dialer;
    frame();
    EXPECT_TRUE(shown("Ventes · Occupé"));
}

TEST_F(Lamps, ChangesArrivingWithinHalfASecondAreShownTogetherOnTheBlinksTick)
{
    start();
    app->config.contacts.clear();
    for (int n = 101; n < 101 + static_cast<int>(MAX_WATCHED); ++n)
        app->config.contacts.push_back({std::to_string(n), "Collègue", "Poste interne", "Disponible"});
    save_config(*app);
    send({SipEvent::Registered{0, "Connecté"}});
    frame();
    lamp("101", PresenceState::Ringing);  // its dot blinks on the same ticks

    // Two seconds at 60 frames a second, a change (or two) every frame.
    const int frames = 120;
    std::map<std::string, PresenceState> last;
    int redraws = 0;
    std::uint64_t shown_picture = picture();
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k <= i % 2; ++k) {
            const std::string number = std::to_string(102 + (2 * i + k) % 49);
            const PresenceState state = (i / 49) % 2 ? PresenceState::Available : PresenceState::Busy;
            rec.send({SipEvent::Presence{number, state, {}}});
            last[number] = state;
        }
        frame();
        const std::uint64_t now = picture();
        redraws += now != shown_picture;
        shown_picture = now;
    }
    EXPECT_GE(redraws, 3) << "the lamps do change";
    EXPECT_LE(redraws, 4) << "one redraw a half second, for 180 changes and the blink";

    // Whatever came last is on screen by the next tick, half a second at most.
    rec.send({SipEvent::Presence{"150", PresenceState::Busy, {}}});
    last["150"] = PresenceState::Busy;
    int waited = 0;
    for (; lamp_of(app->presence, "150").state != PresenceState::Busy && waited < 60; ++waited)
        frame();
    EXPECT_LE(waited, 31) << "frames at 60 a second";
    for (const auto &[number, state] : last)
        EXPECT_EQ(lamp_of(app->presence, number).state, state) << number;

    // Nothing arriving and no blink: nothing to redraw.
    lamp("101", PresenceState::Busy);
    shown_picture = picture();
    redraws = 0;
    for (int i = 0; i < 60; ++i) {
        frame();
        redraws += picture() != shown_picture;
    }
    EXPECT_EQ(redraws, 0);
}

TEST_F(Lamps, InterceptPicksUpOnlyADialogTheNotificationNamed)
{
    start_registered();
    lamp("101", PresenceState::Ringing, {});  // ringing, dialog not named
    EXPECT_TRUE(shown("Appeler##101"));
    EXPECT_FALSE(shown("Intercepter##101"));

    lamp("101", PresenceState::Ringing, named_dialog());
    for (Screen screen : {Screen::Contacts, Screen::Dialer}) {
        app->screen = screen;
        frame();
        ASSERT_TRUE(click("Intercepter##101")) << static_cast<int>(screen);
    }
    EXPECT_EQ(rec.pickups, (Numbers{"101", "101"}));
    EXPECT_TRUE(take_commands().empty()) << "a pickup dials nothing itself";

    // Answered by the colleague: a plain call again.
    lamp("101", PresenceState::Busy);
    EXPECT_TRUE(shown("Appeler##101"));
}

TEST_F(Lamps, DuringACallAvailableColleaguesOfferABlindTransfer)
{
    start_registered();
    lamp("101", PresenceState::Busy);
    lamp("102", PresenceState::Available);
    EXPECT_TRUE(shown("Appeler##102")) << "no call: a plain call";

    active_call("c1", "200");
    take_commands();
    click("Transférer");
    ASSERT_TRUE(app->show_transfer);
    EXPECT_TRUE(shown("Transférer##102"));
    EXPECT_FALSE(shown("Transférer##101")) << "a busy colleague is not offered";
    click("Transférer##102");
    EXPECT_EQ(take_commands(), (Numbers{"transfer c1 102"}));

    // Supervised mode calls first: the one-click list is for blind transfers.
    app->transfer_mode = TransferMode::Attended;
    frame();
    EXPECT_FALSE(shown("Transférer##102"));
}

TEST_F(Lamps, RemovingAContactSavesAndStopsItsWatchAtOnce)
{
    const BlfContact elise{"205", "Élise", "Compta", "Disponible"};
    start_registered();
    app->config.contacts.push_back(elise);
    save_config(*app);
    lamp("101", PresenceState::Busy);
    lamp("205", PresenceState::Busy);
    app->screen = Screen::Contacts;
    frame();
    ASSERT_EQ(rec.watches.back(), (Numbers{"101", "102", "205"}));

    // A search narrows the list: the row clicked is the one removed, not the
    // one at the same place in the full list.
    app->contact_search = "élise";
    frame();
    ASSERT_TRUE(click("Supprimer##205"));
    EXPECT_EQ(app->config.contacts, (std::vector<BlfContact>{julie, marc}));
    EXPECT_EQ(rec.watches.back(), (Numbers{"101", "102"})) << "the next frame watches without it";
    EXPECT_EQ(lamp_of(app->presence, "205").state, PresenceState::Unknown);
    EXPECT_EQ(lamp_of(app->presence, "101").state, PresenceState::Busy) << "the others keep their lamps";

    app->contact_search.clear();
    frame();
    ASSERT_TRUE(click("Supprimer##101"));
    EXPECT_EQ(load_config_file(home.path() + "/NorvoTelecom/config.json").config.contacts,
              std::vector<BlfContact>{marc});
    EXPECT_EQ(rec.watches.back(), (Numbers{"102"}));
    EXPECT_FALSE(shown("Julie — Poste/Nº 101"));
}

}  // namespace
}  // namespace norvo
