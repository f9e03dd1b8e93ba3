// Building the application state and the frame loop.
#include "norvo_app.h"

#include <cmath>
#include <utility>

#include <imgui.h>

#include "assets.h"
#include "app/quit.h"
#include "common/text.h"
#include "config/audio_processing.h"
#include "config/data_folder.h"
#include "desktop/autostart.h"
#include "provisioning/provisioning.h"
#include "screens/screens.h"
#include "systray.h"
#include "ui/palette.h"
#include "ui/theme.h"

namespace norvo {

ImU32 reg_status_colour(const RegStatus &status)
{
    return std::visit(overloaded{
                          [](const RegStatus::Idle &) { return MUTED; },
                          [](const RegStatus::Registering &) { return WARNING; },
                          [](const RegStatus::Registered &) { return SUCCESS; },
                          [](const RegStatus::Failed &) { return DANGER; },
                      },
                      status.state);
}

NorvoApp::NorvoApp(AppPorts p) : ports(std::move(p)), calls(ports.call_commands) {}

// The host named by a provisioning link, for the replacement prompt; empty for
// an inline document.
static std::string link_host(std::string_view pasted)
{
    const std::string_view trimmed = trim(pasted);
    if (trimmed.empty() || trimmed.front() == '<')
        return {};
    const std::string address = provisioning_fetch_address(trimmed);
    std::string_view rest = address;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    const auto end = rest.find_first_of("/?#");
    rest = rest.substr(0, end);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    return std::string(rest);
}

// A link from the command line (or a clicked "norvo-telecom:" link) while lines
// are saved: any web page can hand one over, so once it is fetched (off the
// window's thread) the saved lines start and the fetched ones wait for the
// user's agreement. A link that fails leaves the saved lines stopped.
static void provision_over_saved_lines(NorvoApp &app)
{
    fetch_pending_provision(app, link_host(app.provision_input));
}

// The same for a link handed over by a second start while the saved lines
// already run: they keep running whatever the link gives.
void propose_link_over_saved_lines(NorvoApp &app)
{
    propose_link_over_running_lines(app, link_host(app.provision_input));
}

static Result<RgbaImage> decode_logo(std::string_view png, PointSize size, float scale)
{
    Result<RgbaImage> image = decode_png_rgba(png);
    if (!image.ok())
        return image;
    return scaled_down(image.value(), static_cast<int>(std::lround(size.width * scale)),
                       static_cast<int>(std::lround(size.height * scale)));
}

StartImages decode_start_images(float scale)
{
    return {decode_logo(logo_light_png(), LOGO_LIGHT_SIZE, scale), decode_logo(logo_dark_png(), LOGO_DARK_SIZE, scale),
            decode_png_rgba(icon_png())};
}

void show_logos(NorvoApp &app, const StartImages &images)
{
    auto logo = [&](std::string_view name, const Result<RgbaImage> &image) {
        if (!image.ok())
            return Texture{std::string(name)};
        const TextureUpload &upload = app.ports.upload_texture;
        return Texture{std::string(name), upload ? upload(image.value()) : nullptr, image.value().width,
                       image.value().height};
    };
    app.logo_light = logo("norvo-logo-light", images.logo_light);
    app.logo_dark = logo("norvo-logo-dark", images.logo_dark);
}

std::unique_ptr<NorvoApp> build_app(AppPorts ports, const AppStart &start, const StartImages &images)
{
    auto app = std::make_unique<NorvoApp>(std::move(ports));

    install_theme();
    show_logos(*app, images);

    const DataFolder folder = prepare_data_folder();
    app->ca_path = folder.ca_file;
    app->config_path = folder.config_file;

    app->config = load_config_file(app->config_path).config;
    app->audio_processing_path = folder.dir + "/" + AUDIO_PROCESSING_FILE;
    LoadedAudioProcessing processing = load_audio_processing(app->audio_processing_path);
    app->echo_noise_reduction = processing.echo_noise_reduction;
    if (processing.problem)
        app->log_lines.push_back(std::move(*processing.problem));
    migrate_legacy_account(app->config);
    seed_demo_data(app->config);

    if (!app->config.accounts.empty())
        app->provision_input = app->config.accounts.front().provisioning_url;
    if (start.provision)
        app->provision_input = *start.provision;
    else
        show_lines_registering(*app, app->config.accounts.size());
    app->dial_input = start.dial.value_or("");
    app->screen = start.tab.value_or(Screen::Dialer);
    app->sms.last_sms_poll = std::chrono::steady_clock::now();
    return app;
}

void start_app(NorvoApp &app, const AppStart &start, const StartImages &images)
{
    app.update_rx = app.ports.start_updater();
    app.tray_rx = open_tray_action_queue();
    app.ports.start_tray(images.icon.ok() ? &images.icon.value() : nullptr);
    app.ports.set_incoming_hook(on_incoming_call);
    // An upgrade may have replaced the program the login entry names.
    if (auto error = refresh_autostart())
        app.autostart_error = std::move(error);

    if (!start.provision) {
        if (!app.config.accounts.empty())
            start_with_accounts(app, app.config.accounts);
    } else if (app.config.accounts.empty()) {
        connect_from_input(app);
    } else {
        provision_over_saved_lines(app);
    }
}

void on_incoming_call()
{
    if (!DND_ACTIVE.load())
        systray_show_main();
}

void handle_call_effects(NorvoApp &app, const std::vector<CallEffect> &effects)
{
    for (const CallEffect &effect : effects) {
        std::visit(overloaded{
                       [&](const CallEffect::StartRinging &e) {
                           if (!app.config.ringtone_enabled)
                               return;
                           std::uint8_t volume = app.config.ringtone_volume;
                           if (e.waiting)
                               volume = std::max<std::uint8_t>(static_cast<std::uint8_t>(volume / 3), 10);
                           app.ports.play_ringtone(app.config.ringtone, volume, true);
                       },
                       [&](const CallEffect::StopRinging &) { app.ports.stop_ringtone(); },
                       [&](const CallEffect::NotifyIncoming &e) {
                           // The peer is already the caller line ("Name (number)", or the
                           // number alone): the name is not handed over a second time.
                           app.ports.notify_tray_call(1, e.call, e.peer, "", "Ligne " + std::to_string(e.line + 1));
                       },
                       [&](const CallEffect::FocusLine &e) { app.config.active_line = e.line; },
                       [&](const CallEffect::AddHistory &e) {
                           add_history_entry(app.config, CallHistoryEntry{now_hm(), e.direction, e.peer, e.duration_secs});
                           save_config(app);
                       },
                       [&](const CallEffect::CallsEnded &) {
                           app.ports.notify_tray_call(0, "", "", "", "");
                           app.show_transfer = false;
                           app.show_add_call = false;
                           app.show_dtmf = false;
                       },
                       [&](const CallEffect::Log &e) { app.log_lines.push_back(e.text); },
                   },
                   effect.kind);
    }
}

void take_engine_events(NorvoApp &app)
{
    if (!app.sip_rx)
        return;
    std::vector<SipEvent> pending;
    while (std::optional<SipEvent> e = app.sip_rx->try_recv())
        pending.push_back(std::move(*e));
    for (const SipEvent &event : pending) {
        std::visit(overloaded{
                       [&](const SipEvent::Registering &e) {
                           if (e.line < MAX_LINES)
                               app.reg_status[e.line].state = RegStatus::Registering{e.msg};
                       },
                       [&](const SipEvent::Registered &e) {
                           if (e.line < MAX_LINES)
                               app.reg_status[e.line].state = RegStatus::Registered{e.msg};
                       },
                       [&](const SipEvent::RegisterFailed &e) {
                           if (e.line < MAX_LINES)
                               app.reg_status[e.line].state = RegStatus::Failed{e.err};
                           app.log_lines.push_back("Erreur Ligne " + std::to_string(e.line + 1) + " : " + e.err);
                       },
                       [&](const SipEvent::MediaEncrypted &e) { app.media_info = e.info; },
                       [&](const SipEvent::Log &e) { app.log_lines.push_back(e.text); },
                       [&](const SipEvent::Presence &e) { take_presence(app.presence, e); },
                       [&](const auto &) { handle_call_effects(app, app.calls.on_event(event)); },
                   },
                   event.kind);
    }
}

// The ringing call the mini window's "Répondre" means: the one it shows, else
// the first ringing call.
static std::optional<std::string> incoming_call_in_tray(const NorvoApp &app)
{
    std::string shown;
    {
        std::lock_guard lock(WIDGET_CALL.lock);
        shown = WIDGET_CALL.id;
    }
    if (const CallLeg *leg = app.calls.leg(shown); leg && leg->state == LegState::Incoming)
        return shown;
    return app.calls.incoming_id();
}

static void take_tray_codes(NorvoApp &app)
{
    if (!app.tray_rx)
        return;
    while (std::optional<std::uint32_t> code = app.tray_rx->try_recv()) {
        if (*code != 3)
            continue;  // done on the tray thread already
        if (std::optional<std::string> incoming = incoming_call_in_tray(app))
            handle_call_effects(app, app.calls.apply(CallAction{CallAction::Answer{*incoming}}));
        break;  // one answer per frame; later codes wait
    }
}

// The call in progress in the mini window, kept current every frame; while a
// call rings (a waiting call during this one) the window shows that call, with
// "Répondre" and "Refuser" acting on it, and comes back here once it is answered,
// refused or gone.
static void show_focused_call_in_tray(NorvoApp &app)
{
    if (app.calls.incoming_id())
        return;
    const std::optional<std::string> focused = app.calls.focused_id();
    if (!focused)
        return;
    const CallLeg *leg = app.calls.leg(*focused);
    if (leg && leg->state == LegState::Active)
        app.ports.notify_tray_call(2, leg->id, leg->peer, "", leg->timer(app.calls.now()));
}

void update(NorvoApp &app, const FrameInput &input)
{
    take_engine_events(app);
    sync_watched_numbers(app);
    show_arrived_presence(app.presence, ImGui::GetTime());
    take_background_results(app);
    if (receive_sms_result(app.sms, app.config.sms_threads))
        save_config(app);
    take_tray_codes(app);
    show_focused_call_in_tray(app);
    if (app.screen == Screen::Sms)
        tick_sms_poll(app.sms, std::chrono::steady_clock::now(), active_account(app));
    if (app.update_rx) {
        while (std::optional<UpdateState> s = app.update_rx->try_recv())
            app.update_state = std::move(*s);
        if (std::holds_alternative<UpdateState::Installed>(app.update_state.state))
            restart_after_update(app);
    }
    if (input.close_requested)
        app.ports.hide_main_window();
    draw_window(app);
}

}  // namespace norvo
