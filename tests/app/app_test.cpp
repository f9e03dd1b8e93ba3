// The window's state and frame loop driven headless: real drawing code, real
// configuration files and a real local provisioning server; the engine, sound,
// tray and updater are recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/norvo_app.h"
#include "local_server.h"
#include "recording_ports.h"
#include "temp_dir.h"
#include "ui/palette.h"
#include "ui_harness.h"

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
    return SipAccount{.provisioning_url = "https://pbx.example/app/provision/index.php?address=" + user,
                      .user = user,
                      .domain = "pbx.example",
                      .ha1 = "0123456789abcdef0123456789abcdef",
                      .proxy = "sip:127.0.0.1:5061;transport=tls",
                      .display_name = name};
}

class App : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv appdata{"APPDATA", home.path()};
    ScopedEnv extra_ca{"NORVO_EXTRA_CA_FILE", test::test_pki().ca_file};
    LocalServer server{LocalServer::Mode::Https};
    ScopedEnv pbx{"NORVO_PBX_BASE_URL", server.base_url()};
    test::UiHarness ui;
    Recorder rec;
    std::unique_ptr<NorvoApp> app;
    FrameInput input;

    std::string config_path() const { return home.path() + "/NorvoTelecom/config.json"; }

    void save_lines(std::vector<SipAccount> lines, std::uint64_t active = 0)
    {
        SavedConfig c;
        c.accounts = std::move(lines);
        c.active_line = active;
        std::filesystem::create_directories(home.path() + "/NorvoTelecom");
        ASSERT_TRUE(save_config_file(c, config_path()));
    }

    void start(AppStart s = {})
    {
        app = build_app(test::recording_ports(rec), s);
        frame();
    }
    void frame()
    {
        ui.frame([&] { update(*app, input); });
    }
    void click(const std::string &label) { ui.click(label); }
    // Drawn in the last frame.
    bool shown(const std::string &label) { return ui.ui().items.contains(label); }
    nlohmann::json saved() const { return nlohmann::json::parse(test::read_file(config_path())); }
};

TEST_F(App, EmptyFolderShowsProvisioningAndALinkStartsItsLines)
{
    start();
    EXPECT_TRUE(shown("##provision_link"));
    EXPECT_FALSE(shown("Clavier & Appel"));
    EXPECT_TRUE(rec.engine_starts.empty());
    EXPECT_TRUE(rec.tray_started && rec.tray_icon && rec.hook_installed);
    EXPECT_EQ(app->config.contacts.size(), 5u);  // seeded in memory only
    EXPECT_FALSE(std::filesystem::exists(config_path()));

    // Nothing pasted: the client's message, nothing started.
    click("Activer mon poste et se connecter (TLS + SRTP)");
    EXPECT_EQ(app->provision_error, "Veuillez coller votre lien de configuration.");
    EXPECT_TRUE(rec.engine_starts.empty());

    // A second failure replaces the first message; the typed link stays.
    server.set_route("/gone", Route{.status = 404, .body = "absent"});
    ui.type_text("##provision_link", server.base_url() + "/gone");
    click("Activer mon poste et se connecter (TLS + SRTP)");
    ASSERT_TRUE(app->provision_error);
    EXPECT_NE(app->provision_error->find("404"), std::string::npos) << *app->provision_error;
    EXPECT_EQ(app->provision_input, server.base_url() + "/gone");

    server.set_route("/prov", Route{.body = provisioning_document({{"101", "Accueil"}, {"102", "Ventes"}})});
    app->provision_input = server.base_url() + "/prov";
    click("Activer mon poste et se connecter (TLS + SRTP)");
    EXPECT_FALSE(app->provision_error);
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(rec.engine_starts[0].size(), 2u);
    for (int i : {0, 1})
        EXPECT_EQ(std::get<RegStatus::Registering>(app->reg_status[i].state).msg, "Connexion TLS 5061…");
    EXPECT_TRUE(std::holds_alternative<RegStatus::Idle>(app->reg_status[2].state));
    EXPECT_EQ(saved()["accounts"].size(), 2u);
    EXPECT_EQ(saved()["active_line"], 0);

    frame();
    EXPECT_FALSE(shown("##provision_link"));
    for (const char *nav : {"Clavier & Appel", "Historique & Rec", "Contacts & BLF", "Boîte vocale (*97)",
                            "SMS d'entreprise", "Paramètres & Sonneries", "Statut : Disponible",
                            "L1 · 101 (Accueil)##line0", "L2 · 102 (Ventes)##line1", "Ligne 1 · Poste 101",
                            "Ligne 2 · Poste 102", "Boîte vocale *97"})
        EXPECT_TRUE(shown(nav)) << nav;
    EXPECT_FALSE(shown("+ Ajouter Ligne 2"));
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
    EXPECT_TRUE(DND_ACTIVE.load());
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
    EXPECT_EQ(rec.ringtones[0], (test::Ringtone{RingtonePreset{}, 80, true}));
    ASSERT_FALSE(rec.tray_calls.empty());
    EXPECT_EQ(rec.tray_calls[0].kind, 1);
    EXPECT_EQ(rec.tray_calls[0].call, "c1");
    EXPECT_EQ(rec.tray_calls[0].info, "Ligne 2");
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
    EXPECT_EQ(rec.ringtones[1].volume, 10);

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
    frame();
    // The focused active call keeps the mini window's timer current.
    ASSERT_FALSE(rec.tray_calls.empty());
    EXPECT_EQ(rec.tray_calls.back(), (TrayCall{2, "c1", "5145550000", "", "00:00"}));

    app->show_transfer = app->show_add_call = app->show_dtmf = true;
    rec.send({SipEvent::CallClosed{"c1", "fin"}});
    frame();
    EXPECT_EQ(rec.tray_calls.back(), (TrayCall{0, "", "", "", ""}));
    EXPECT_FALSE(app->show_transfer || app->show_add_call || app->show_dtmf);
    const nlohmann::json history = saved()["history"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["peer"], "5145550000");
    EXPECT_EQ(saved()["accounts"].size(), 1u);
}

TEST_F(App, TrayAnswersOneCallPerFrameAndCloseHides)
{
    save_lines({saved_line("101")});
    start();
    rec.send({SipEvent::CallIncoming{"c1", 0, "sip:1@pbx.example", ""}});
    frame();
    {
        std::lock_guard lock(TRAY_ACTION_TX.lock);
        ASSERT_TRUE(TRAY_ACTION_TX.tx);
        TRAY_ACTION_TX.tx->send(4);  // already done on the tray thread
        TRAY_ACTION_TX.tx->send(3);
        TRAY_ACTION_TX.tx->send(3);
    }
    frame();
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "answer c1"), 1);
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "hangup c1"), 0);
    frame();  // the second 3 finds the call still ringing (no event yet)
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "answer c1"), 2);

    input.close_requested = true;
    frame();
    EXPECT_EQ(rec.hides, 1);
    EXPECT_EQ(app->calls.legs.size(), 1u);  // the call goes on
}

TEST_F(App, UpdaterStatesAreTaken)
{
    save_lines({saved_line("101")});
    start();
    rec.update_tx->send({UpdateState::Checking{}});
    rec.update_tx->send({UpdateState::Downloading{"1.2.0", 0.1f}});
    frame();
    EXPECT_TRUE(std::holds_alternative<UpdateState::Downloading>(app->update_state.state));
}

TEST_F(App, LegacyAccountStartsAsLineOne)
{
    SavedConfig legacy;
    legacy.account = saved_line("150");
    std::filesystem::create_directories(home.path() + "/NorvoTelecom");
    ASSERT_TRUE(save_config_file(legacy, config_path()));
    start();
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(rec.engine_starts[0][0].user, "150");
    EXPECT_EQ(app->provision_input, saved_line("150").provisioning_url);
}

TEST_F(App, CommandLineLinkWithSavedLinesWaitsForTheUser)
{
    save_lines({saved_line("101")});
    server.set_route("/prov", Route{.body = provisioning_document({{"301", "Nouveau"}})});
    start({.provision = server.base_url() + "/prov", .dial = "5145550000", .tab = Screen::Sms});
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
    EXPECT_EQ(rec.engine_starts.size(), 1u);
}

TEST_F(App, AcceptedCommandLineLinkReplacesTheSavedLines)
{
    save_lines({saved_line("101"), saved_line("102")}, 1);
    server.set_route("/prov", Route{.body = provisioning_document({{"301", "Nouveau"}})});
    start({.provision = server.base_url() + "/prov"});
    frame();
    click("Remplacer mes lignes");
    EXPECT_EQ(rec.engine_stops, 1);
    ASSERT_EQ(rec.engine_starts.size(), 2u);
    EXPECT_EQ(rec.engine_starts[1][0].user, "301");
    EXPECT_EQ(saved()["accounts"].size(), 1u);
    EXPECT_EQ(saved()["active_line"], 0);
}

TEST_F(App, FailingCommandLineLinkKeepsSavedLinesStopped)
{
    save_lines({saved_line("101")});
    server.set_route("/prov", Route{.status = 500, .body = "panne"});
    start({.provision = server.base_url() + "/prov"});
    EXPECT_TRUE(app->provision_error);
    EXPECT_TRUE(rec.engine_starts.empty());
    EXPECT_EQ(app->config.accounts.size(), 1u);
    EXPECT_TRUE(shown("Ligne 1 · Poste 101##line0"));
    EXPECT_EQ(reg_status_colour(app->reg_status[0]), MUTED);
}

TEST_F(App, CommandLineLinkWithoutSavedLinesProvisionsAtOnce)
{
    server.set_route("/prov", Route{.body = provisioning_document({{"101", "Accueil"}})});
    start({.provision = server.base_url() + "/prov"});
    EXPECT_FALSE(app->pending_provision);
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(saved()["accounts"][0]["user"], "101");
}

TEST_F(App, ExtraLinesStopAtFour)
{
    save_lines({saved_line("101"), saved_line("102"), saved_line("103")});
    start();
    server.set_route("/two", Route{.body = provisioning_document({{"104", "A"}, {"105", "B"}})});
    app->extra_line_input = server.base_url() + "/two";
    add_extra_line(*app);
    EXPECT_FALSE(app->provision_error);
    EXPECT_EQ(rec.added_lines, (std::vector<std::pair<unsigned, std::string>>{{3, "104"}}));
    EXPECT_EQ(saved()["accounts"].size(), 4u);
    EXPECT_TRUE(app->extra_line_input.empty());

    app->extra_line_input = server.base_url() + "/two";
    add_extra_line(*app);
    EXPECT_EQ(app->provision_error, "Maximum de 4 lignes atteint.");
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
    EXPECT_FALSE(app->sip_rx);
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
    EXPECT_EQ(effective_audio_devices(*app), (std::pair<std::string, std::string>{"alsa_output.pci", ""}));
    apply_audio_devices(*app);
    EXPECT_EQ(rec.audio_devices.back(), (std::pair<std::string, std::string>{"alsa_output.pci", ""}));
    EXPECT_EQ(saved()["audio_input"], "ALSA_INPUT.PCI");  // the choice stays saved
}

}  // namespace
}  // namespace norvo
