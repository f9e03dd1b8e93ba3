// The SMS and settings screens and the update banner clicked through the
// running application; SMS are sent to a real local HTTPS service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/paths.h"
#include "config/audio_processing.h"
#include "hmac_check.h"
#include "screen_fixture.h"

namespace norvo {
namespace {

using namespace std::chrono_literals;
using test::test_line;

const char *const SMS_PATH = "/norvo-api/sms.php";
const char *const UNPLUGGED = "Débranché — appareil par défaut du système utilisé";
const char *const PACKAGE = "/tmp/norvo-telecom-update/norvo-telecom_2.1.0.deb";

class ConfigScreens : public test::ScreenTest {
protected:
    test::ScopedEnv extra_ca{"NORVO_EXTRA_CA_FILE", test::test_pki().ca_file};
    test::LocalServer server{test::LocalServer::Mode::Https};
    test::ScopedEnv portal{"NORVO_PORTAL_BASE_URL", server.base_url()};

    SavedConfig saved()
    {
        LoadedConfig loaded = load_config_file(home.path() + "/NorvoTelecom/config.json");
        EXPECT_EQ(loaded.problem, "");
        return loaded.config;
    }
    void show(Screen screen)
    {
        app->screen = screen;
        frame();
    }
    void answer_sms(const std::string &body) { server.set_route(SMS_PATH, test::Route{.body = body}); }
    // Changes with every save: the file is written aside, then renamed over.
    ino_t config_file_identity()
    {
        struct stat st {};
        EXPECT_EQ(::stat((home.path() + "/NorvoTelecom/config.json").c_str(), &st), 0);
        return st.st_ino;
    }
    // The bodies of the requests of one action ("send", "list") received so far.
    std::vector<nlohmann::json> requests(const std::string &action)
    {
        std::vector<nlohmann::json> found;
        for (const test::LoggedRequest &r : server.requests()) {
            nlohmann::json body = nlohmann::json::parse(r.body);
            if (body.value("action", "") == action)
                found.push_back(std::move(body));
        }
        return found;
    }
    // Frames until the listing started after a send has ended, so no worker
    // outlives the server.
    void finish_listing()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (app->sms.sms_loading && std::chrono::steady_clock::now() < deadline) {
            frame();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(app->sms.sms_loading) << "the listing never ended";
    }
    // Starts on the SMS screen with these conversations.
    void start_sms(std::vector<SmsThread> threads)
    {
        start();
        app->config.sms_threads = std::move(threads);
        show(Screen::Sms);
    }
};

TEST_F(ConfigScreens, NewConversationsGoOnTopAndRowsPreviewTheLastMessage)
{
    start_sms({});
    EXPECT_TRUE(shown("Aucune conversation SMS sélectionnée."));

    ui.type_text("##sms_new_number", "  418 555-0100 ");
    click("##sms_new");
    const SmsThread fresh{"418 555-0100", "418 555-0100", 0, {}};
    EXPECT_EQ(app->config.sms_threads, std::vector<SmsThread>{fresh});
    EXPECT_EQ(app->sms_new_number, "");
    EXPECT_EQ(saved().sms_threads, std::vector<SmsThread>{fresh});
    EXPECT_TRUE(shown("Nouvelle conversation…##sms0"));

    // The same number again opens that conversation (a second one would make the
    // number ambiguous). Blank: nothing.
    app->config.sms_threads[0].messages = {
        {false, "Allo", "09 h 00"}, {false, "Élise, la réunion de l'équipe est déplacée à demain matin", "09 h 01"}};
    app->config.sms_threads.push_back({"Marc", "611", 0, {}});
    app->sms_selected = "611";
    ui.type_text("##sms_new_number", "418 555-0100");
    click("##sms_new");
    app->sms_new_number = "   ";
    click("##sms_new");
    ASSERT_EQ(app->config.sms_threads.size(), 2u);
    EXPECT_EQ(app->sms_selected, "418 555-0100");
    app->config.sms_threads[0].messages.swap(app->config.sms_threads[1].messages);
    frame();
    // 32 characters (35 bytes) then "…"; a short text is followed by "…" too.
    EXPECT_TRUE(shown("Élise, la réunion de l'équipe es…##sms1"));
    app->config.sms_threads[1].messages.push_back({true, "D'accord", "09 h 02"});
    frame();
    EXPECT_TRUE(shown("D'accord…##sms1"));
}

TEST_F(ConfigScreens, SelectingAConversationClearsItsUnreadCountAndAVanishedOneSendsNothing)
{
    start_sms({{"Élise", "5145550199", 2, {{false, "Bonjour", "09 h 14"}}}, {"Marc", "611", 3, {}}});
    EXPECT_TRUE(shown("Élise##sms_peer"));  // the first one while none is chosen
    ui.type_text("##sms_compose", "À bientôt");
    EXPECT_EQ(app->sms_selected, "5145550199");  // held by its number once a text is typed for it
    app->sms_compose.clear();
    app->sms_selected = "4185550100";  // a conversation the list no longer holds
    frame();
    const std::string gone =
        "La conversation avec 4185550100 n'existe plus. Choisissez une conversation ; votre texte est conservé.";
    EXPECT_TRUE(shown(gone));
    EXPECT_FALSE(shown("Marc##sms_peer") || shown("Élise##sms_peer") || shown("Envoyer"));

    click("##sms_thread0");
    EXPECT_EQ(app->sms_selected, "5145550199");
    EXPECT_EQ(app->config.sms_threads[0].unread, 0u);
    EXPECT_EQ(app->config.sms_threads[1].unread, 3u);
    EXPECT_TRUE(shown("Élise##sms_peer"));

    click("Appeler ce numéro");
    EXPECT_EQ(take_commands(), std::vector<std::string>{"dial 5145550199"});
    EXPECT_EQ(app->dial_input, "5145550199");
}

TEST_F(ConfigScreens, SendingPostsTheSignedTrimmedTextThenKeepsItAndRefreshes)
{
    start_sms({{"Élise", "5145550199", 0, {}}});
    answer_sms(R"({"ok": true})");

    // Only spaces: nothing leaves.
    app->sms_compose = "   ";
    click("Envoyer");
    EXPECT_TRUE(server.requests().empty());

    const std::int64_t before = sms::unix_seconds_now();
    ui.type_text("##sms_compose", "  Je confirme pour 14 h  ");
    click("Envoyer");
    settle();
    const auto sent = requests("send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("to"), "5145550199");
    EXPECT_EQ(sent[0].at("text"), "Je confirme pour 14 h");
    EXPECT_EQ(sent[0].at("user"), "101");
    const std::int64_t ts = sent[0].at("ts");
    EXPECT_GE(ts, before);
    EXPECT_EQ(sent[0].at("auth"),
              test::hmac_hex("0123456789abcdef0123456789abcdef", "101@pbx.example:" + std::to_string(ts)));

    const auto &messages = app->config.sms_threads[0].messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].outgoing);
    EXPECT_EQ(messages[0].text, "Je confirme pour 14 h");
    EXPECT_TRUE(std::regex_match(messages[0].time, std::regex("[0-2][0-9] h [0-5][0-9]"))) << messages[0].time;
    EXPECT_EQ(app->sms_compose, "");
    EXPECT_EQ(saved().sms_threads[0].messages, messages);
    finish_listing();
    EXPECT_FALSE(requests("list").empty());  // refreshed from the service after the send
}

TEST_F(ConfigScreens, QuickReplyIsSentAtOnceAndAFailureGoesToTheLogKeepingTheText)
{
    start_sms({{"Élise", "5145550199", 0, {}}});
    answer_sms(R"({"ok": true})");
    click("Bien reçu, merci !");
    settle();
    ASSERT_EQ(requests("send").size(), 1u);
    EXPECT_EQ(requests("send")[0].at("text"), "Bien reçu, merci !");
    ASSERT_EQ(app->config.sms_threads[0].messages.size(), 1u);
    EXPECT_EQ(app->config.sms_threads[0].messages[0].text, "Bien reçu, merci !");
    finish_listing();

    answer_sms(R"({"ok": false, "error": "Solde insuffisant"})");
    app->sms_compose = "Rappel demain";
    click("Envoyer");
    settle();
    ASSERT_FALSE(app->log_lines.empty());
    EXPECT_EQ(app->log_lines.back(), "Erreur d'envoi SMS : Solde insuffisant");
    frame();
    EXPECT_TRUE(shown("Erreur d'envoi SMS : Solde insuffisant"));  // shown under the field
    EXPECT_EQ(app->sms_compose, "Rappel demain");
    EXPECT_EQ(app->config.sms_threads[0].messages.size(), 1u);
    EXPECT_FALSE(app->sms.sms_loading);  // no refresh after a failure
}

// A listing reorders or drops conversations while a text is typed: the open
// conversation stays the one named above the field, and the text goes only there.
TEST_F(ConfigScreens, TypedTextGoesToTheNamedPeerWhateverListingsDo)
{
    const std::string marc = R"({"peer_name": "Marc", "peer_number": "611", "unread": 0, "messages": []})";
    const std::string elise = R"({"peer_name": "Élise", "peer_number": "5145550199", "unread": 0, "messages": []})";
    auto listing = [&](const std::string &threads) {
        answer_sms(R"({"ok": true, "threads": [)" + threads + "]}");
        click("🔄 Actualiser");
        finish_listing();
        frame();
    };
    start_sms({{"Élise", "5145550199", 0, {}}, {"Marc", "611", 0, {}}});

    // A conversation started with "+" survives listings that do not know it yet.
    ui.type_text("##sms_new_number", "4185550142");
    click("##sms_new");
    ui.type_text("##sms_compose", "Votre voiture est prête");
    listing(marc + "," + elise);
    ASSERT_EQ(app->config.sms_threads.size(), 3u);
    EXPECT_EQ(app->config.sms_threads[0].peer_number, "4185550142");
    EXPECT_TRUE(shown("4185550142##sms_peer"));

    // Reordered again, then sent: to the number shown, kept on screen until listed.
    answer_sms(R"({"ok": true})");
    listing(elise + "," + marc);
    click("Envoyer");
    settle();
    ASSERT_EQ(requests("send").size(), 1u);
    EXPECT_EQ(requests("send")[0].at("to"), "4185550142");
    finish_listing();
    listing(elise + "," + marc);
    const SmsThread *fresh = find_sms_thread(app->config.sms_threads, "4185550142");
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->messages.size(), 1u);
    EXPECT_EQ(fresh->messages[0].text, "Votre voiture est prête");

    // Marc's conversation open, then dropped by the server: nothing is sent to
    // whoever takes its place, and the text stays.
    click("##sms_thread2");
    EXPECT_EQ(app->sms_selected, "611");
    ui.type_text("##sms_compose", "Facture envoyée");
    listing(elise);
    EXPECT_FALSE(shown("Envoyer"));
    ui.press_key(ImGuiKey_Enter);
    settle();
    EXPECT_EQ(requests("send").size(), 1u);
    EXPECT_EQ(app->sms_compose, "Facture envoyée");
}

TEST_F(ConfigScreens, RefreshButtonStartsAListing)
{
    start_sms({});
    answer_sms(R"({"ok": true, "threads": [{"peer_name": "Élise", "peer_number": "611", "unread": 1,
                                             "messages": [{"outgoing": false, "text": "Allo", "time": "10 h 02"}]}]})");
    click("🔄 Actualiser");
    finish_listing();
    ASSERT_EQ(app->config.sms_threads.size(), 1u);
    frame();
    EXPECT_TRUE(shown("Allo…##sms0"));
}

TEST_F(ConfigScreens, RingtoneChoicesSaveAndPlayWithoutLooping)
{
    start();
    app->config.ringtone_enabled = false;
    show(Screen::Settings);

    // A preset plays once at the volume, even with the ringtone off, and is saved.
    click(std::string(RingtonePreset(RingtonePreset::CarillonDoux).label()));
    EXPECT_EQ(rec.ringtones, (std::vector<test::Ringtone>{{RingtonePreset::CarillonDoux, 80, false}}));
    EXPECT_EQ(saved().ringtone, RingtonePreset::CarillonDoux);

    click("Activer la sonnerie lors des appels entrants");
    EXPECT_TRUE(app->config.ringtone_enabled);
    EXPECT_TRUE(saved().ringtone_enabled);

    // The slider saves its change when let go and stays within 10–100.
    click("##ringtone_volume");
    const std::uint8_t volume = app->config.ringtone_volume;
    EXPECT_NE(volume, 80);
    EXPECT_GE(volume, 10);
    EXPECT_LE(volume, 100);
    EXPECT_EQ(saved().ringtone_volume, volume);
    app->config.ringtone_volume = 3;
    frame();
    EXPECT_EQ(app->config.ringtone_volume, 10);

    rec.ringtones.clear();
    click("Écouter la sonnerie");
    click("Arrêter");
    EXPECT_EQ(rec.ringtones, (std::vector<test::Ringtone>{{RingtonePreset::CarillonDoux, 10, false}}));
    EXPECT_EQ(rec.ringtone_stops, 1);
}

// A drag of the volume slider changes the volume at every step but writes the
// configuration once, when the slider is let go.
TEST_F(ConfigScreens, VolumeDragSavesOnceWhenLetGo)
{
    start();
    show(Screen::Settings);
    save_config(*app);
    const ino_t before = config_file_identity();
    const ui::LabeledItem &slider = item("##ringtone_volume");
    const float y = (slider.min.y + slider.max.y) / 2;
    const float left = slider.min.x + 4;
    const float right = slider.max.x - 4;

    ui.mouse_at({left, y});
    frame();
    ui.mouse_down();
    frame();
    std::vector<std::uint8_t> volumes;
    for (int step = 1; step <= 6; ++step) {
        ui.mouse_at({left + (right - left) * static_cast<float>(step) / 6, y});
        frame();
        volumes.push_back(app->config.ringtone_volume);
    }
    EXPECT_LT(volumes.front(), volumes.back());
    EXPECT_EQ(volumes.back(), 100);
    EXPECT_EQ(config_file_identity(), before) << "written during the drag";
    EXPECT_EQ(saved().ringtone_volume, 80);

    ui.mouse_down(false);
    frame();
    EXPECT_NE(config_file_identity(), before);
    EXPECT_EQ(saved().ringtone_volume, 100);
    const ino_t after_drag = config_file_identity();
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(config_file_identity(), after_drag) << "written again after the drag";
}

// A listing is saved when it changes the conversations, and only then.
TEST_F(ConfigScreens, ListingSavesOnlyWhatChanged)
{
    start_sms({});
    answer_sms(R"({"ok": true, "threads": [{"peer_name": "Élise", "peer_number": "611", "unread": 1,
                                             "messages": [{"outgoing": false, "text": "Allo", "time": "10 h 02"}]}]})");
    click("🔄 Actualiser");
    finish_listing();
    ASSERT_EQ(saved().sms_threads.size(), 1u);
    const ino_t first = config_file_identity();

    click("🔄 Actualiser");
    finish_listing();
    frame();
    EXPECT_EQ(config_file_identity(), first) << "the same listing written again";

    answer_sms(R"({"ok": true, "threads": [{"peer_name": "Élise", "peer_number": "611", "unread": 2,
                                             "messages": [{"outgoing": false, "text": "Allo", "time": "10 h 02"},
                                                          {"outgoing": false, "text": "Tu es là ?", "time": "10 h 05"}]}]})");
    click("🔄 Actualiser");
    finish_listing();
    EXPECT_NE(config_file_identity(), first);
    EXPECT_EQ(saved().sms_threads.at(0).messages.size(), 2u);
}

TEST_F(ConfigScreens, DeviceChoiceReachesTheEngineAndAnUnpluggedOneIsNamedSo)
{
    start();
    show(Screen::Settings);
    EXPECT_TRUE(shown("Par défaut du système##nv_audio_out"));

    click("##nv_audio_out");
    click("Haut-parleurs##nv_audio_out0");
    EXPECT_EQ(app->config.audio_output, "alsa_output.pci");
    EXPECT_EQ(rec.audio_devices.back(), (std::pair<std::string, std::string>{"alsa_output.pci", ""}));
    EXPECT_EQ(saved().audio_output, "alsa_output.pci");
    EXPECT_TRUE(shown("Haut-parleurs##nv_audio_out"));

    // A saved microphone that is not listed: named unplugged, its id kept, the
    // engine given the system default.
    app->config.audio_input = "usb_mic";
    frame();
    EXPECT_TRUE(shown(std::string(UNPLUGGED) + "##nv_audio_in"));
    EXPECT_EQ(app->config.audio_input, "usb_mic");

    rec.inputs.push_back({"usb_mic", "Micro USB"});
    click("Actualiser la liste");
    settle();
    EXPECT_TRUE(shown("Micro USB##nv_audio_in"));
    EXPECT_EQ(rec.audio_devices.back(), (std::pair<std::string, std::string>{"alsa_output.pci", "usb_mic"}));

    click("##nv_audio_in");
    click("Par défaut du système##nv_audio_in");
    EXPECT_EQ(app->config.audio_input, "");
    EXPECT_EQ(saved().audio_input, "");
}

TEST_F(ConfigScreens, EchoAndNoiseReductionIsOnByDefaultAndKeptInItsOwnFile)
{
    const char *label = "Réduction de l'écho et du bruit";
    const std::string file = home.path() + "/NorvoTelecom/audio_processing.json";
    start();
    // The engine starts with the choice, on when nothing was saved.
    EXPECT_EQ(rec.audio_processing, std::vector<bool>{true});
    show(Screen::Settings);
    EXPECT_TRUE(app->echo_noise_reduction);

    click(label);
    EXPECT_FALSE(app->echo_noise_reduction);
    EXPECT_EQ(rec.audio_processing.back(), false);
    EXPECT_EQ(load_audio_processing(file).echo_noise_reduction, false);
    // The main file keeps its eleven keys and knows nothing of the setting.
    std::string text;
    ASSERT_TRUE(read_whole_file(home.path() + "/NorvoTelecom/config.json", text));
    const auto config = nlohmann::json::parse(text);
    EXPECT_EQ(config.size(), 11u);
    EXPECT_FALSE(config.contains("echo_noise_reduction"));

    click(label);
    EXPECT_TRUE(app->echo_noise_reduction);
    EXPECT_EQ(rec.audio_processing.back(), true);
    EXPECT_EQ(load_audio_processing(file).echo_noise_reduction, true);
}

TEST_F(ConfigScreens, LineCardsShowStatusAndTheAddPanelUntilFourLines)
{
    start({test_line("101"), test_line("102")});
    app->reg_status[0].state = RegStatus::Registered{"ok"};
    app->reg_status[1].state = RegStatus::Failed{"Refusé (403 Interdit)"};
    show(Screen::Settings);
    EXPECT_TRUE(shown("LIGNE 1 — POSTE 101 (Principal)"));
    EXPECT_TRUE(shown("● Connectée (TLS + SRTP)##status0"));
    EXPECT_TRUE(shown("● Refusé (403 Interdit)##status1"));
    EXPECT_TRUE(shown("Pilote PulseAudio · G.722 HD · SRTP (AES_CM_128_HMAC_SHA1_80)"));

    click("Activer la Ligne 3");
    settle();
    ASSERT_TRUE(app->provision_error);
    EXPECT_TRUE(shown(*app->provision_error));
    EXPECT_TRUE(rec.added_lines.empty());

    app->config.accounts = {test_line("101"), test_line("102"), test_line("103"), test_line("104")};
    frame();
    EXPECT_FALSE(shown("Activer la Ligne 5"));
    EXPECT_TRUE(shown("Maximum de 4 lignes atteint."));
}

// A line that failed or is still trying shows "Reconnecter", which asks the
// engine to register again; a registered line does not.
TEST_F(ConfigScreens, ReconnectIsOfferedForAFailedOrRetryingLine)
{
    start({test_line("101"), test_line("102"), test_line("103")});
    app->reg_status[0].state = RegStatus::Registered{"ok"};
    app->reg_status[1].state = RegStatus::Failed{"Réseau inaccessible"};
    app->reg_status[2].state = RegStatus::Registering{"Connexion au serveur…"};
    show(Screen::Settings);
    EXPECT_FALSE(shown("Reconnecter##reconnect0"));
    EXPECT_TRUE(shown("Reconnecter##reconnect2"));
    click("Reconnecter##reconnect1");
    EXPECT_EQ(rec.reregisters, 1);
    EXPECT_EQ(rec.engine_stops, 0);

    app->reg_status[1].state = RegStatus::Registered{"ok"};
    frame();
    EXPECT_FALSE(shown("Reconnecter##reconnect1"));
}

TEST_F(ConfigScreens, DisconnectingStopsTheRingtoneThenEveryLine)
{
    start();
    show(Screen::Settings);
    click("Déconnecter toutes les lignes");
    EXPECT_EQ(rec.ringtone_stops, 1);
    EXPECT_EQ(rec.engine_stops, 1);
    EXPECT_TRUE(app->config.accounts.empty());
    EXPECT_TRUE(saved().accounts.empty());
}

TEST_F(ConfigScreens, BannerShowsDownloadReadyAndTheInstallation)
{
    start();
    const std::string ready_title = "Mise à jour v2.1.0 disponible et prête à être installée !";
    const std::string downloading = "Téléchargement de la mise à jour v2.1.0 en arrière-plan...";
    for (UpdateState quiet : {UpdateState{UpdateState::Idle{}}, UpdateState{UpdateState::Checking{}},
                              UpdateState{UpdateState::Available{}}, UpdateState{UpdateState::Failed{"x"}}}) {
        app->update_state = quiet;
        frame();
        EXPECT_FALSE(shown(downloading) || shown(ready_title) || shown("Redémarrer et appliquer"));
    }

    app->update_state.state = UpdateState::Downloading{"2.1.0"};
    frame();
    EXPECT_TRUE(shown(downloading));
    EXPECT_FALSE(shown("Redémarrer et appliquer"));

    app->update_state.state = UpdateState::Ready{PACKAGE, "2.1.0", std::nullopt, std::nullopt};
    frame();
    EXPECT_TRUE(shown(ready_title));
    EXPECT_FALSE(shown("Appels plus clairs."));

    app->update_state.state = UpdateState::Ready{PACKAGE, "2.1.0", "Appels plus clairs.", std::nullopt};
    frame();
    EXPECT_TRUE(shown("Appels plus clairs."));
    click("Redémarrer et appliquer");
    EXPECT_EQ(rec.installs, std::vector<std::string>{PACKAGE});
    frame();
    EXPECT_TRUE(shown("Installation de la mise à jour…")) << "shown at once, before the package system answers";

    // The installer's states follow on the updater's queue.
    const struct {
        UpdateState state;
        std::string text;
    } steps[] = {
        {{UpdateState::Installing{"2.1.0", 0u}}, "Installation de la mise à jour… 0 %"},
        {{UpdateState::Installing{"2.1.0", 45u}}, "Installation de la mise à jour… 45 %"},
        {{UpdateState::Ready{PACKAGE, "2.1.0", "Appels plus clairs.", "Installation impossible : installation annulée"}},
         "Installation impossible : installation annulée"},
        {{UpdateState::InstallByHand{PACKAGE, "2.1.0"}},
         "Installez la mise à jour avec votre gestionnaire de paquets : " + std::string(PACKAGE)},
    };
    for (const auto &step : steps) {
        rec.update_tx->send(UpdateState(step.state));
        frame();
        EXPECT_TRUE(shown(step.text)) << step.text;
    }
    EXPECT_EQ(rec.restarts, 0);
}

// An update never cuts a call: neither its installation nor the restart that
// follows starts during a call; the lines stop (BYE, un-REGISTER) before the
// new program starts.
TEST_F(ConfigScreens, UpdateWaitsForTheCallThenStopsTheLinesFirst)
{
    start();
    app->update_state.state = UpdateState::Ready{PACKAGE, "2.1.0", std::nullopt, std::nullopt};
    rec.send({SipEvent::CallOutgoing{"c1", 0, "sip:5145550000@pbx.example", ""}});
    rec.send({SipEvent::CallEstablished{"c1", 0, "sip:5145550000@pbx.example", "G722 · SRTP"}});
    frame();
    ASSERT_TRUE(shown("Redémarrer et appliquer"));
    EXPECT_TRUE(shown("Disponible après l'appel en cours"));
    click("Redémarrer et appliquer");
    EXPECT_TRUE(rec.installs.empty());

    rec.send({SipEvent::CallClosed{"c1", "fin"}});
    frame();
    EXPECT_FALSE(shown("Disponible après l'appel en cours"));
    click("Redémarrer et appliquer");
    ASSERT_EQ(rec.installs, std::vector<std::string>{PACKAGE});

    // A call that comes in during the installation holds the restart back.
    rec.send({SipEvent::CallIncoming{"c2", 0, "sip:5145550001@pbx.example", "Élise"}});
    rec.update_tx->send({UpdateState::Installed{"2.1.0"}});
    frame();
    EXPECT_TRUE(shown("Mise à jour v2.1.0 installée : redémarrage…"));
    EXPECT_EQ(rec.restarts, 0);
    EXPECT_EQ(rec.engine_stops, 0);
    rec.send({SipEvent::CallClosed{"c2", "fin"}});
    frame();
    EXPECT_EQ(rec.restarts, 1);
    EXPECT_EQ(rec.engine_stops_at_restart, 1);
    EXPECT_EQ(rec.engine_waits, 1);
}

TEST_F(ConfigScreens, ACharacterTheFieldCouldNotHoldIsShownAndNeverSent)
{
    const std::string lost = "Un caractère de ce message (affiché « ? ») ne peut pas être envoyé : retirez-le pour envoyer.";
    start_sms({{"Élise", "5145550199", 0, {}}});
    answer_sms(R"({"ok": true})");
    // The 16-bit field stores an emoji typed into it as U+FFFD.
    ui.type_text("##sms_compose", "Merci 😀");
    EXPECT_EQ(app->sms_compose, "Merci \xEF\xBF\xBD");
    frame();
    EXPECT_TRUE(shown(lost));
    click("Envoyer");
    ui.press_key(ImGuiKey_Enter);
    settle();
    EXPECT_TRUE(requests("send").empty());
    EXPECT_EQ(app->sms_compose, "Merci \xEF\xBF\xBD");  // kept for the user to mend

    ui.click("##sms_compose");  // the cursor goes to the end of the short text
    ui.press_key(ImGuiKey_Backspace);
    frame();
    EXPECT_EQ(app->sms_compose, "Merci ");
    EXPECT_FALSE(shown(lost));
    click("Envoyer");
    settle();  // sent off the window's thread
    ASSERT_EQ(requests("send").size(), 1u);
    EXPECT_EQ(requests("send")[0].at("text"), "Merci");  // trimmed as any text
    finish_listing();
}

}  // namespace
}  // namespace norvo
