// The window's state and frame loop driven headless: real drawing code, real
// configuration files and a real local provisioning server; the engine, sound,
// tray and updater are recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "screen_fixture.h"
#include "ui/palette.h"

namespace norvo {
namespace {

using test::LocalServer;
using test::Recorder;
using test::Route;
using test::ScopedEnv;
using test::TempDir;
using test::TrayCall;

std::string provisioning_document(std::initializer_list<std::pair<const char *, const char *>> lines)
{
    std::string doc = "<provision>\n";
    int i = 0;
    for (const auto &[user, name] : lines) {
        const std::string n = std::to_string(i++);
        doc += "<section name=\"auth_info_" + n + "\">\n<entry name=\"username\">" + user +
               "</entry>\n<entry name=\"domain\">pbx.example</entry>\n"
               "<entry name=\"ha1\">0123456789abcdef0123456789abcdef</entry>\n</section>\n"
               "<section name=\"proxy_" + n + "\">\n<entry name=\"reg_identity\">&quot;" + name +
               "&quot; &lt;sip:" + user + "@pbx.example&gt;</entry>\n"
               "<entry name=\"reg_proxy\">sip:127.0.0.1:5061;transport=tls</entry>\n</section>\n";
    }
    return doc + "</provision>\n";
}

SipAccount saved_line(const std::string &user, const std::string &name = "")
{
    return test::test_line(user, name);
}

// The members are built in the order they are declared, and that order matters: pbx takes its
// value from server, which must therefore exist first. All three are in place before a test body
// calls start(), so the application finds the local server and its certificate authority from its
// first frame.
class App : public test::AppFixture {
protected:
    ScopedEnv extra_ca{"NORVO_EXTRA_CA_FILE", test::test_pki().ca_file};
    LocalServer server{LocalServer::Mode::Https};
    ScopedEnv pbx{"NORVO_PBX_BASE_URL", server.base_url()};

    void start(AppStart s = {}) { launch(std::move(s)); }
    // Reads the file again at each call, so a check made through it shows that a change reached
    // the disk and not only the memory.
    nlohmann::json saved() const { return nlohmann::json::parse(test::read_file(config_path())); }
};

TEST_F(App, EmptyFolderShowsProvisioningAndALinkStartsItsLines)
{
    start();
    EXPECT_TRUE(shown("##provision_link"));
    EXPECT_FALSE(shown("Clavier & Appel"));
    EXPECT_TRUE(rec.engine_starts.empty());
    // The tray and the hook are wanted even without a line, when the engine has nothing to start.
    EXPECT_TRUE(rec.tray_started && rec.tray_icon && rec.hook_installed);
    EXPECT_EQ(app->config.contacts.size(), 5u);  // seeded in memory only
    EXPECT_FALSE(std::filesystem::exists(config_path()));

    // Nothing pasted: the client's message, nothing started.
    click("Activer mon poste et se connecter (TLS + SRTP)");
    // Activation does not finish within the click, so its outcome is read only after settle().
    settle();
    EXPECT_EQ(app->provision_error, "Veuillez coller votre lien de configuration.");
    EXPECT_TRUE(rec.engine_starts.empty());

    // A second failure replaces the first message; the typed link stays.
    server.set_route("/gone", Route{.status = 404, .body = "absent"});
    ui.type_text("##provision_link", server.base_url() + "/gone");
    click("Activer mon poste et se connecter (TLS + SRTP)");
    settle();
    ASSERT_TRUE(app->provision_error);
    EXPECT_NE(app->provision_error->find("404"), std::string::npos) << *app->provision_error;
    EXPECT_EQ(app->provision_input, server.base_url() + "/gone");

    server.set_route("/prov", Route{.body = provisioning_document({{"101", "Accueil"}, {"102", "Ventes"}})});
    // Replaces the whole text of the field, where the failed link was still standing.
    app->provision_input = server.base_url() + "/prov";
    click("Activer mon poste et se connecter (TLS + SRTP)");
    settle();
    EXPECT_FALSE(app->provision_error);
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(rec.engine_starts[0].size(), 2u);
    // Two lines were provisioned, so slots 0 and 1 are connecting while slot 2, which has no line,
    // stays idle.
    for (int i : {0, 1})
        EXPECT_EQ(std::get<RegStatus::Registering>(app->reg_status[i].state).msg, "Connexion TLS 5061…");
    EXPECT_TRUE(std::holds_alternative<RegStatus::Idle>(app->reg_status[2].state));
    EXPECT_EQ(saved()["accounts"].size(), 2u);
    EXPECT_EQ(saved()["active_line"], 0);

    // What shown() finds comes from drawn frames, so one more is drawn once the lines are in
    // place.
    frame();
    EXPECT_FALSE(shown("##provision_link"));
    for (const char *nav : {"Clavier & Appel", "Historique & Rec", "Contacts & BLF", "Boîte vocale (*97)",
                            "SMS d'entreprise", "Paramètres & Sonneries", "Statut : Disponible",
                            "L1 · 101 (Accueil)##line0", "L2 · 102 (Ventes)##line1", "Ligne 1 · Poste 101",
                            "Ligne 2 · Poste 102", "Boîte vocale *97"})
        EXPECT_TRUE(shown(nav)) << nav;
    // The offer to add a second line is made only while there is a single one.
    EXPECT_FALSE(shown("+ Ajouter Ligne 2"));
}

// The first frame is drawn before anything slow starts: the saved line shows
// as connecting while the engine, the tray and the updater wait for start_app.
TEST_F(App, SavedLinesStartOnceTheFirstFrameIsDrawn)
{
    save_lines({saved_line("101", "Accueil")});
    const StartImages images = decode_start_images(1.0f);
    // Building and starting are called apart here so that a frame can be drawn between them. Until
    // start_app runs, the recorder must have seen no engine, no tray and no hook, although the
    // line already shows as connecting.
    app = build_app(test::recording_ports(rec), {}, images);
    frame();
    EXPECT_TRUE(shown("L1 · 101 (Accueil)##line0"));
    EXPECT_EQ(std::get<RegStatus::Registering>(app->reg_status[0].state).msg, "Connexion TLS 5061…");
    EXPECT_TRUE(rec.engine_starts.empty());
    EXPECT_FALSE(rec.tray_started);
    EXPECT_FALSE(rec.hook_installed);

    start_app(*app, {}, images);
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(rec.engine_starts[0].at(0).user, "101");
    EXPECT_TRUE(rec.tray_started && rec.tray_icon && rec.hook_installed);
}

TEST_F(App, RegistrationEventsSetTheLineStatus)
{
    save_lines({saved_line("101"), saved_line("102")});
    start();
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    rec.send({SipEvent::Registered{0, "Enregistré"}});
    rec.send({SipEvent::RegisterFailed{1, "403 Forbidden"}});
    rec.send({SipEvent::Registered{5, "ailleurs"}});
    rec.send({SipEvent::MediaEncrypted{"Ligne 1 · G722 · SRTP"}});
    rec.send({SipEvent::Log{"moteur prêt"}});
    frame();
    EXPECT_EQ(reg_status_colour(app->reg_status[0]), SUCCESS);
    EXPECT_EQ(reg_status_colour(app->reg_status[1]), DANGER);
    EXPECT_EQ(reg_status_colour(app->reg_status[2]), MUTED);
    EXPECT_EQ(app->media_info, "Ligne 1 · G722 · SRTP");
    EXPECT_EQ(app->log_lines, (std::vector<std::string>{"Erreur Ligne 2 : 403 Forbidden", "moteur prêt"}));
    EXPECT_TRUE(app->calls.legs.empty());
}

TEST_F(App, SidePanelNavigatesAndTogglesDoNotDisturb)
{
    save_lines({saved_line("101")});
    start();
    click("Contacts & BLF");
    EXPECT_EQ(app->screen, Screen::Contacts);
    click("Paramètres & Sonneries");
    EXPECT_EQ(app->screen, Screen::Settings);

    click("Statut : Disponible");
    EXPECT_TRUE(app->calls.dnd);
    // The setting is held twice, in the application's state and in a global flag that can be read
    // without the application. The two must change together in both directions.
    EXPECT_TRUE(DND_ACTIVE.load());
    // The button's caption follows the state, so the new one can be clicked only after a frame has
    // drawn it.
    frame();
    EXPECT_TRUE(shown("Ne pas déranger (Actif)"));
    click("Ne pas déranger (Actif)");
    EXPECT_FALSE(app->calls.dnd);
    EXPECT_FALSE(DND_ACTIVE.load());
}

TEST_F(App, ChoosingTheActiveLineTellsTheEngineAndSaves)
{
    save_lines({saved_line("101", "Accueil"), saved_line("102")});
    start();
    click("Ligne 2 · Poste 102##line1");
    EXPECT_EQ(app->config.active_line, 1u);
    EXPECT_EQ(rec.selected_lines, std::vector<int>{1});
    EXPECT_EQ(saved()["active_line"], 1);

    click("Ligne 1 · Poste 101");  // the top bar's button
    EXPECT_EQ(app->config.active_line, 0u);
    EXPECT_EQ(saved()["active_line"], 0);

    select_active_line(*app, 2);  // no such line: nothing, not even a save
    EXPECT_EQ(rec.selected_lines, (std::vector<int>{1, 0}));
}

TEST_F(App, OneLineOffersTheSecondAndVoicemailDialsStar97)
{
    save_lines({saved_line("101")});
    start();
    // The button dials at once and passes nothing through the dial field: the command is recorded
    // by the click itself.
    click("Boîte vocale *97");
    EXPECT_EQ(rec.commands, std::vector<std::string>{"dial *97"});
    click("+ Ajouter Ligne 2");
    EXPECT_EQ(app->screen, Screen::Settings);
}

TEST_F(App, IncomingCallRingsNotifiesAndTakesTheCentralArea)
{
    save_lines({saved_line("101"), saved_line("102")});
    start();
    rec.send({SipEvent::CallIncoming{"c1", 1, "sip:5145550000@pbx.example", "Marie Tremblay"}});
    frame();
    ASSERT_EQ(rec.ringtones.size(), 1u);
    // The first call rings in a loop at 80, the volume of a configuration this test leaves
    // untouched.
    EXPECT_EQ(rec.ringtones[0], (test::Ringtone{RingtonePreset{}, 80, true}));
    ASSERT_FALSE(rec.tray_calls.empty());
    // The caller line once: the tray is not handed the name a second time.
    EXPECT_EQ(rec.tray_calls[0], (TrayCall{1, "c1", "Marie Tremblay (5145550000)", "", "Ligne 2"}));
    // Putting the recorded number and the empty name together again must give the same text, so
    // the name appears once in what the user reads.
    EXPECT_EQ(systray_detail::caller_line(rec.tray_calls[0].peer.c_str(), rec.tray_calls[0].name.c_str()),
              "Marie Tremblay (5145550000)");
    // The call came in on line index 1, so that line takes the focus in memory. The file keeps 0,
    // because the user did not choose the change.
    EXPECT_EQ(app->config.active_line, 1u);  // focused, not saved
    EXPECT_EQ(saved()["active_line"], 0);

    // The workspace replaces whichever screen is selected.
    click("Contacts & BLF");
    EXPECT_EQ(app->screen, Screen::Contacts);
    EXPECT_TRUE(shown("Refuser"));

    // A second call while the first rings: a third of the volume.
    rec.send({SipEvent::CallIncoming{"c2", 0, "sip:200@pbx.example", ""}});
    frame();
    ASSERT_EQ(rec.ringtones.size(), 2u);
    // 80 / 3 is 26.67, cut to 26.
    EXPECT_EQ(rec.ringtones[1].volume, 26);
}

TEST_F(App, QuietRingtoneNeverBelowTenAndDisabledRingtoneStillNotifies)
{
    save_lines({saved_line("101")});
    start();
    app->config.ringtone_volume = 20;
    rec.send({SipEvent::CallIncoming{"c1", 0, "sip:1@pbx.example", ""}});
    rec.send({SipEvent::CallIncoming{"c2", 0, "sip:2@pbx.example", ""}});
    frame();
    ASSERT_EQ(rec.ringtones.size(), 2u);
    // A third of 20 would be 6, so the floor of 10 applies.
    EXPECT_EQ(rec.ringtones[1].volume, 10);

    // With the ringtone off, the third call leaves the count of ringtones at 2, yet it still
    // reaches the tray.
    app->config.ringtone_enabled = false;
    rec.send({SipEvent::CallIncoming{"c3", 0, "sip:3@pbx.example", ""}});
    frame();
    EXPECT_EQ(rec.ringtones.size(), 2u);
    EXPECT_EQ(rec.tray_calls.back().call, "c3");
}

TEST_F(App, EndedCallIsSavedInHistoryAndHidesTheMiniWindow)
{
    save_lines({saved_line("101")});
    start();
    rec.send({SipEvent::CallOutgoing{"c1", 0, "sip:5145550000@pbx.example", ""}});
    rec.send({SipEvent::CallEstablished{"c1", 0, "sip:5145550000@pbx.example", "G722 · SRTP"}});
    // Both events are waiting when this frame runs, so a single frame takes the call from dialled
    // to established.
    frame();
    // The focused active call keeps the mini window's timer current.
    ASSERT_FALSE(rec.tray_calls.empty());
    // Kind 2 is a call in progress, 1 a ringing one and 0 none. The last field holds the timer
    // during a call and the line's name while it rings. Without a display name, only the number of
    // the SIP address is shown.
    EXPECT_EQ(rec.tray_calls.back(), (TrayCall{2, "c1", "5145550000", "", "00:00"}));

    // The three panels act on the current call, so all of them must close when it ends.
    app->show_transfer = app->show_add_call = app->show_dtmf = true;
    rec.send({SipEvent::CallClosed{"c1", "fin"}});
    frame();
    EXPECT_EQ(rec.tray_calls.back(), (TrayCall{0, "", "", "", ""}));
    EXPECT_FALSE(app->show_transfer || app->show_add_call || app->show_dtmf);
    const nlohmann::json history = saved()["history"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["peer"], "5145550000");
    // Writing the history saves the whole configuration, and the lines must still be in it.
    EXPECT_EQ(saved()["accounts"].size(), 1u);
}

TEST_F(App, TrayAnswersOneCallPerFrameAndCloseHides)
{
    save_lines({saved_line("101")});
    start();
    rec.send({SipEvent::CallIncoming{"c1", 0, "sip:1@pbx.example", ""}});
    frame();
    {
        // The sender is shared, so it is used under its lock. The braces release that lock before
        // the next frame runs.
        std::lock_guard lock(TRAY_ACTION_TX.lock);
        ASSERT_TRUE(TRAY_ACTION_TX.tx);
        TRAY_ACTION_TX.tx->send(4);  // already done on the tray thread
        // Two answers are queued on purpose. One frame may act on only one of them, so the first
        // check counts a single command and the next frame accounts for the second.
        TRAY_ACTION_TX.tx->send(3);
        TRAY_ACTION_TX.tx->send(3);
    }
    frame();
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "answer c1"), 1);
    // Action 4 is in the same queue, but the frame must send no hangup for it, or the call would
    // be ended a second time.
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "hangup c1"), 0);
    frame();  // the second 3 finds the call still ringing (no event yet)
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "answer c1"), 2);

    // Closing the window only hides it: one hide is recorded and the call stays in the list.
    input.close_requested = true;
    frame();
    EXPECT_EQ(rec.hides, 1);
    EXPECT_EQ(app->calls.legs.size(), 1u);  // the call goes on
}

// A second call during a call takes the mini window, whose buttons act on it;
// the window comes back to the call in progress once it is answered or refused.
TEST_F(App, WaitingCallReachesTheMiniWindowThenItReturnsToTheCall)
{
    save_lines({saved_line("101")});
    start();
    send({SipEvent::CallIncoming{"c1", 0, "sip:5145550000@pbx.example", ""}});
    send({SipEvent::CallEstablished{"c1", 0, "sip:5145550000@pbx.example", "G722"}});
    EXPECT_EQ(rec.tray_calls.back(), (TrayCall{2, "c1", "5145550000", "", "00:00"}));

    // The refused call comes first, because refusing it leaves c1 in progress for the second
    // round. Answering changes which call is current, so it has to come last.
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "answered" : "refused");
        // Each round has its own id, so nothing left from the refused call can satisfy a check on
        // the answered one.
        const std::string waiting = answer ? "c3" : "c2";
        send({SipEvent::CallIncoming{waiting, 0, "sip:4185550142@pbx.example", "Garage Dufour"}});
        frame();
        frame();
        EXPECT_EQ(rec.tray_calls.back(), (TrayCall{1, waiting, "Garage Dufour (4185550142)", "", "Ligne 1"}));
        {
            // The id must follow the waiting call while c1 is still in progress, since the refuse
            // button works from this shared value and not from the window's state.
            std::lock_guard lock(WIDGET_CALL.lock);
            EXPECT_EQ(WIDGET_CALL.id, waiting);  // what "✖ Refuser" hangs up
        }
        if (answer) {
            std::lock_guard lock(TRAY_ACTION_TX.lock);
            TRAY_ACTION_TX.tx->send(3);  // "📞 Répondre"
        }
        frame();
        if (answer) {
            // The order matters: the call in progress is put on hold before the waiting one is
            // answered, so the two are not active together.
            EXPECT_EQ(take_commands(), (std::vector<std::string>{"hold c1", "answer " + waiting}));
            send({SipEvent::CallEstablished{waiting, 0, "sip:4185550142@pbx.example", "G722"}});
            EXPECT_EQ(rec.tray_calls.back(), (TrayCall{2, waiting, "Garage Dufour (4185550142)", "", "00:00"}));
        } else {
            send({SipEvent::CallClosed{waiting, "refusé"}});
            // The mini window goes back to c1 as a call in progress, not to an empty state,
            // because c1 did not end with the refused call.
            EXPECT_EQ(rec.tray_calls.back().kind, 2);
            EXPECT_EQ(rec.tray_calls.back().call, "c1");
        }
    }
}

// The window never waits on the network: while a provisioning server takes
// 5 s to answer, frames go on and an incoming call rings at once.
TEST_F(App, SlowProvisioningNeverDelaysAnIncomingCall)
{
    save_lines({saved_line("101")});
    start();
    server.set_route("/slow", Route{.body = provisioning_document({{"102", "Ventes"}}), .delay_ms = 5000});
    app->extra_line_input = server.base_url() + "/slow";
    app->screen = Screen::Settings;
    frame();
    // The time is taken before the click, so a click that waited for the server would count
    // against the limit too.
    const auto clicked = std::chrono::steady_clock::now();
    click("Activer la Ligne 2");
    EXPECT_TRUE(shown("Connexion…"));
    // While the link is being fetched the button has another caption, so the first one can no
    // longer be clicked.
    EXPECT_FALSE(shown("Activer la Ligne 2"));

    send({SipEvent::CallIncoming{"c1", 0, "sip:5145550000@pbx.example", ""}});
    // The server holds its answer for 5 s. Getting here sooner shows that neither the click nor
    // the frame waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(5));
    ASSERT_EQ(rec.ringtones.size(), 1u);
    EXPECT_TRUE(rec.ringtones[0].looping);
    EXPECT_EQ(rec.tray_calls.back().kind, 1);
    EXPECT_TRUE(rec.added_lines.empty());  // the link has not answered yet

    settle();
    // The pair is the line's index and its user: the new line takes index 1, behind the saved one.
    // This is reached only after settle() has let the slow answer arrive.
    EXPECT_EQ(rec.added_lines, (std::vector<std::pair<unsigned, std::string>>{{1, "102"}}));
    EXPECT_EQ(saved()["accounts"].size(), 2u);
}

TEST_F(App, ActivationButtonWaitsForTheLinkThenShowsItsOutcome)
{
    start();
    server.set_route("/slow", Route{.status = 404, .body = "absent", .delay_ms = 1500});
    ui.type_text("##provision_link", server.base_url() + "/slow");
    click("Activer mon poste et se connecter (TLS + SRTP)");
    EXPECT_TRUE(shown("Connexion…"));
    click("Connexion…");  // disabled: nothing more is fetched
    settle();
    ASSERT_TRUE(app->provision_error);
    EXPECT_NE(app->provision_error->find("404"), std::string::npos) << *app->provision_error;
    EXPECT_TRUE(shown(*app->provision_error));
    EXPECT_TRUE(shown("Activer mon poste et se connecter (TLS + SRTP)"));
    // A single request shows that the click on the waiting button started no second fetch.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(App, UpdaterStatesAreTaken)
{
    save_lines({saved_line("101")});
    start();
    rec.update_tx->send({UpdateState::Checking{}});
    rec.update_tx->send({UpdateState::Downloading{"1.2.0", 0.1f}});
    // Both states are queued before this one frame, which must take them all and keep the last.
    frame();
    EXPECT_TRUE(std::holds_alternative<UpdateState::Downloading>(app->update_state.state));
}

TEST_F(App, LegacyAccountStartsAsLineOne)
{
    SavedConfig legacy;
    // Sets the single account field and leaves the list of accounts empty, which is the older form
    // of the file. Starting must turn it into line one.
    legacy.account = saved_line("150");
    // The application has not run yet, so the folder for the file has to be made here.
    std::filesystem::create_directories(home.path() + "/NorvoTelecom");
    ASSERT_TRUE(save_config_file(legacy, config_path()));
    start();
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(rec.engine_starts[0][0].user, "150");
    // The link field is filled in advance with the address the saved account came from.
    EXPECT_EQ(app->provision_input, saved_line("150").provisioning_url);
}

TEST_F(App, CommandLineLinkWithSavedLinesWaitsForTheUser)
{
    save_lines({saved_line("101")});
    server.set_route("/prov", Route{.body = provisioning_document({{"301", "Nouveau"}})});
    start({.provision = server.base_url() + "/prov", .dial = "5145550000", .tab = Screen::Sms});
    settle();
    EXPECT_EQ(app->dial_input, "5145550000");
    EXPECT_EQ(app->screen, Screen::Sms);
    // The saved line runs meanwhile and nothing is replaced yet.
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(rec.engine_starts[0][0].user, "101");
    ASSERT_TRUE(app->pending_provision);
    EXPECT_EQ(app->pending_provision->host, server.base_url().substr(8));  // host and port
    frame();
    EXPECT_TRUE(shown("Garder mes lignes"));

    click("Garder mes lignes");
    EXPECT_FALSE(app->pending_provision);
    EXPECT_EQ(saved()["accounts"][0]["user"], "101");
    // Still one start: keeping the lines must not restart the engine that was running all along.
    EXPECT_EQ(rec.engine_starts.size(), 1u);
}

TEST_F(App, AcceptedCommandLineLinkReplacesTheSavedLines)
{
    // The second line is active at first. Only one line replaces the two, so the index has to go
    // back to 0 or it would point past the end.
    save_lines({saved_line("101"), saved_line("102")}, 1);
    server.set_route("/prov", Route{.body = provisioning_document({{"301", "Nouveau"}})});
    start({.provision = server.base_url() + "/prov"});
    settle();
    click("Remplacer mes lignes");
    // The running engine is stopped once and then started with the new line, which is why the
    // recorder holds two starts, the saved lines at 0 and the new one at 1.
    EXPECT_EQ(rec.engine_stops, 1);
    ASSERT_EQ(rec.engine_starts.size(), 2u);
    EXPECT_EQ(rec.engine_starts[1][0].user, "301");
    EXPECT_EQ(saved()["accounts"].size(), 1u);
    EXPECT_EQ(saved()["active_line"], 0);
}

// The lines stop while a call rings: nothing of that call is left playing or shown.
TEST_F(App, ReplacingLinesWhileACallRingsEndsItsRingAndMiniWindow)
{
    save_lines({saved_line("101")});
    server.set_route("/prov", Route{.body = provisioning_document({{"301", "Nouveau"}})});
    start({.provision = server.base_url() + "/prov"});
    settle();
    rec.send({SipEvent::CallIncoming{"c1", 0, "sip:5145550000@pbx.example", ""}});
    frame();
    ASSERT_EQ(rec.ringtones.size(), 1u);
    ASSERT_EQ(rec.tray_calls.back().kind, 1);
    app->show_dtmf = true;
    // Counted just before the click, because the ringtone may have been stopped earlier for other
    // reasons. Only the increase matters.
    const int stops_before = rec.ringtone_stops;

    click("Remplacer mes lignes");
    EXPECT_GT(rec.ringtone_stops, stops_before);
    EXPECT_EQ(rec.tray_calls.back(), (TrayCall{0, "", "", "", ""}));
    EXPECT_FALSE(app->show_dtmf);
    EXPECT_FALSE(shown("Refuser"));
    EXPECT_EQ(rec.engine_starts.size(), 2u);
}

TEST_F(App, FailingCommandLineLinkKeepsSavedLinesStopped)
{
    save_lines({saved_line("101")});
    server.set_route("/prov", Route{.status = 500, .body = "panne"});
    start({.provision = server.base_url() + "/prov"});
    settle();
    EXPECT_TRUE(app->provision_error);
    // The saved line stays in the configuration and on screen, but the engine is not started for
    // it, so its status is muted instead of connecting.
    EXPECT_TRUE(rec.engine_starts.empty());
    EXPECT_EQ(app->config.accounts.size(), 1u);
    EXPECT_TRUE(shown("Ligne 1 · Poste 101##line0"));
    EXPECT_EQ(reg_status_colour(app->reg_status[0]), MUTED);
}

TEST_F(App, CommandLineLinkWithoutSavedLinesProvisionsAtOnce)
{
    server.set_route("/prov", Route{.body = provisioning_document({{"101", "Accueil"}})});
    start({.provision = server.base_url() + "/prov"});
    settle();
    // With no lines to lose there is nothing to ask, so the link is applied without the question
    // of the two tests above.
    EXPECT_FALSE(app->pending_provision);
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(saved()["accounts"][0]["user"], "101");
}

TEST_F(App, ExtraLinesStopAtFour)
{
    save_lines({saved_line("101"), saved_line("102"), saved_line("103")});
    start();
    // Three lines are saved and the link brings two, but only one place is left.
    server.set_route("/two", Route{.body = provisioning_document({{"104", "A"}, {"105", "B"}})});
    app->extra_line_input = server.base_url() + "/two";
    add_extra_line(*app);
    settle();
    EXPECT_FALSE(app->provision_error);
    // 104 takes the last place, index 3, and 105 is left out without an error. The message about
    // the maximum appears only when no place was free to begin with.
    EXPECT_EQ(rec.added_lines, (std::vector<std::pair<unsigned, std::string>>{{3, "104"}}));
    EXPECT_EQ(saved()["accounts"].size(), 4u);
    EXPECT_TRUE(app->extra_line_input.empty());

    app->extra_line_input = server.base_url() + "/two";
    add_extra_line(*app);
    settle();
    EXPECT_EQ(app->provision_error, "Maximum de 4 lignes atteint.");
    // The limit is checked before the fetch, so the server has still seen only the first request.
    EXPECT_EQ(server.requests().size(), 1u);  // nothing fetched the second time
}

TEST_F(App, DisconnectingKeepsHistoryAndShowsProvisioning)
{
    save_lines({saved_line("101")});
    start();
    rec.send({SipEvent::CallIncoming{"c1", 0, "sip:1@pbx.example", ""}});
    frame();
    disconnect_all_accounts(*app);
    EXPECT_EQ(rec.engine_stops, 1);
    EXPECT_TRUE(app->calls.legs.empty());
    // The event channel goes with the engine, so nothing from the stopped lines can reach the
    // application afterwards.
    EXPECT_FALSE(app->sip_rx);
    // Only the accounts are emptied in the file. The contacts are still written with it, so
    // leaving the lines costs the user none of them.
    EXPECT_TRUE(saved()["accounts"].empty());
    EXPECT_EQ(saved()["contacts"].size(), 5u);
    frame();
    EXPECT_TRUE(shown("##provision_link"));
}

TEST_F(App, SavedDevicesAreUsedOnlyWhenListedExactly)
{
    save_lines({saved_line("101")});
    start();
    app->config.audio_output = "alsa_output.pci";
    app->config.audio_input = "ALSA_INPUT.PCI";  // differs by case: the default
    // An empty name stands for the default device. The output matches a listed device exactly and
    // is used, while the input differs by case and falls back.
    EXPECT_EQ(effective_audio_devices(*app), (std::pair<std::string, std::string>{"alsa_output.pci", ""}));
    apply_audio_devices(*app);
    EXPECT_EQ(rec.audio_devices.back(), (std::pair<std::string, std::string>{"alsa_output.pci", ""}));
    EXPECT_EQ(saved()["audio_input"], "ALSA_INPUT.PCI");  // the choice stays saved
}

// Three and four lines with long captions at the window's default and minimum
// sizes: every line button, the badge and the voicemail button stay inside the
// bar, side by side, and answer clicks.
class TopBarFit : public test::AppFixture, public ::testing::WithParamInterface<std::pair<ImVec2, std::size_t>> {
protected:
    // GetParam() is static in GoogleTest, so it can be used here although the base class it comes
    // from is built after AppFixture.
    TopBarFit() : AppFixture({.display = GetParam().first}) {}
};

TEST_P(TopBarFit, EveryButtonStaysVisibleAndClickable)
{
    const std::size_t count = GetParam().second;
    std::vector<SipAccount> lines;
    // The users run from 4185550140 to 4185550143. Ten digits make the captions long enough to
    // crowd the bar.
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(saved_line("41855501" + std::to_string(40 + i)));
    save_lines(lines);
    launch();

    // Finds a widget by the start of its label and returns a copy, which stays usable while the
    // clicks below draw new frames.
    auto rect_of = [&](const std::string &prefix) {
        for (const auto &[label, it] : ui.ui().items)
            if (label.starts_with(prefix))
                return std::optional<ui::LabeledItem>(it);
        return std::optional<ui::LabeledItem>();
    };
    const auto voicemail = rect_of("Boîte vocale *97");
    const auto lock = rect_of("##badge_lock");
    ASSERT_TRUE(voicemail && lock);
    EXPECT_FLOAT_EQ(voicemail->max.x - voicemail->min.x, 148.0f);
    // Inside the central area: window width minus the side panel, margins and the bar's own.
    EXPECT_LE(voicemail->max.x, GetParam().first.x - 20 - 16 + 0.5f);
    EXPECT_LT(lock->max.x, voicemail->min.x);
    // The badge's text is checked only when it is drawn, as a narrow bar may leave it out. The
    // lock is required at each size.
    const auto badge_text = rect_of("TLS 5061 · SRTP · G.722 HD");
    if (badge_text) {
        EXPECT_LT(badge_text->max.x, voicemail->min.x);
    }
    // Starts at the right edge of the side panel and then moves to the right edge of each button,
    // so the comparison in the loop covers both the panel and overlaps between neighbours.
    float previous_right = 250;  // the side panel
    for (std::size_t i = 0; i < count; ++i) {
        const std::string caption = "Ligne " + std::to_string(i + 1) + " · Poste " + lines[i].user;
        // Shortened captions take the short form and keep the whole caption as their id.
        std::string label;
        // A caption that fits is the label itself. A shortened one is a short text followed by ##
        // and the whole caption, so looking at the end of the label finds it too.
        for (const auto &[l, it] : ui.ui().items)
            if (l == caption || l.ends_with("##" + caption))
                label = l;
        ASSERT_FALSE(label.empty()) << caption;
        EXPECT_TRUE(label == caption || label.starts_with("L" + std::to_string(i + 1) + " · ")) << label;
        const ui::LabeledItem &b = ui.ui().items.at(label);
        EXPECT_GE(b.min.x, previous_right) << label;
        // However crowded the bar is, a button keeps at least 64 points of width, so that it can
        // still be read and hit.
        EXPECT_GE(b.max.x - b.min.x, 64.0f) << label;
        EXPECT_LT(b.max.x, lock->min.x) << label;
        previous_right = b.max.x;
        click(label);
        // Each click must select its own line, which a button covered by its neighbour would fail
        // to do.
        EXPECT_EQ(app->config.active_line, i);
    }
    click("Boîte vocale *97");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial *97"});
}

// Three and four lines are each tried at both window sizes. Four lines at 920 points is the
// tightest of the four combinations.
INSTANTIATE_TEST_SUITE_P(Sizes, TopBarFit,
                         ::testing::Values(std::pair{ImVec2(1040, 660), std::size_t{3}},
                                           std::pair{ImVec2(1040, 660), std::size_t{4}},
                                           std::pair{ImVec2(920, 580), std::size_t{3}},
                                           std::pair{ImVec2(920, 580), std::size_t{4}}));

}  // namespace
}  // namespace norvo
