// The windowed program's single state object and what runs on every frame: the
// queues from the engine, the tray and the updater are drained, the call model's
// effects carried out, then the side panel and the central area drawn.
//
// Everything here runs on the user-interface thread. The outside world (engine,
// sound, tray, updater, GPU) is reached only through the AppPorts table, so the
// whole state can be driven headless in tests.
#pragma once

#include <array>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/background_task.h"
#include "app/presence_view.h"
#include "calls/calls.h"
#include "config/config.h"
#include "provisioning/sip_account.h"
#include "sound/ringtones.h"
#include "screens/screen.h"
#include "sip/sip.h"
#include "sms/sms.h"
#include "systray.h"
#include "app/tray_bridge.h"
#include "ui/texture.h"
#include "update/updater.h"

namespace norvo {

// Registration state of one line slot.
struct RegStatus {
    struct Idle {};
    struct Registering { std::string msg; };
    struct Registered { std::string msg; };
    struct Failed { std::string err; };
    std::variant<Idle, Registering, Registered, Failed> state;
};

// The dot colour of a line in the side panel.
ImU32 reg_status_colour(const RegStatus &status);

inline constexpr std::string_view REGISTERING_TEXT = "Connexion TLS 5061…";
inline constexpr std::string_view LINE_LIMIT_TEXT = "Maximum de 4 lignes atteint.";
inline constexpr std::size_t MAX_LINES = 4;

// The transfer modes of the call workspace.
enum class TransferMode : std::uint8_t { Blind, Attended };
// The filters of the history screen.
enum class HistoryFilter : std::uint8_t { AllCalls, IncomingCalls, OutgoingCalls };

// Mirror of the call model's do-not-disturb flag for the incoming-call hook.
inline std::atomic<bool> DND_ACTIVE{false};

// Everything the application does outside its own memory.
struct AppPorts {
    std::function<SipEventReceiver(std::string ca_file, std::vector<SipAccount> lines, const std::string &playback,
                                   const std::string &capture)>
        start_engine;
    std::function<void()> stop_engine;
    // Waits at most `limit` for a stopping engine to end; true once it has.
    std::function<bool(std::chrono::milliseconds limit)> wait_engine_stopped;
    std::function<void(unsigned line, const SipAccount &account)> add_line;
    std::function<void(int line)> select_line;
    std::function<void()> reregister;  // every line registers again now
    std::function<void(std::string_view playback, std::string_view capture)> set_audio_devices;
    std::function<void(bool on)> set_audio_processing;  // next start and the running engine
    std::function<std::vector<AudioDevice>()> list_output_devices;
    std::function<std::vector<AudioDevice>()> list_input_devices;
    CallCommands call_commands;
    // The numbers whose lamps the active line watches (empty stops), and a
    // pickup of a watched colleague's ringing call.
    std::function<void(const std::vector<std::string> &numbers)> watch;
    std::function<void(std::string_view number)> pickup;

    std::function<void(RingtonePreset preset, std::uint8_t volume, bool looping)> play_ringtone;
    std::function<void()> stop_ringtone;
    std::function<void(char key)> play_dtmf;

    // Starts the tray with the icon's pixels (null when the icon does not decode).
    std::function<void(const RgbaImage *icon)> start_tray;
    std::function<void(int kind, std::string_view call, std::string_view peer, std::string_view name,
                       std::string_view info)>
        notify_tray_call;
    std::function<void()> hide_main_window;
    std::function<void(std::function<void()> hook)> set_incoming_hook;
    std::function<UpdateReceiver()> start_updater;
    // Hands the verified package to the package system; the receiver takes over
    // from the updater's. Then, once installed, the program starts again (does not return).
    std::function<UpdateReceiver(const UpdateState::Ready &ready)> install_update;
    std::function<void()> restart_program;
    TextureUpload upload_texture;
};

// What the command line hands to the window.
struct AppStart {
    std::optional<std::string> provision = {};
    std::optional<std::string> dial = {};
    std::optional<Screen> tab = {};
};

// Lines fetched from a link given on the command line while lines were saved:
// they replace the saved ones only once the user agrees.
struct PendingProvision {
    std::string host;
    std::vector<SipAccount> lines;
};

// What a provisioning link brought, fetched off the window's thread, with the
// devices listed for starting the lines.
struct FetchedLines {
    Result<std::vector<SipAccount>> lines;
    std::vector<AudioDevice> outputs;
    std::vector<AudioDevice> inputs;
};

// Which request is waiting for a provisioning link.
enum class ProvisionFor : std::uint8_t {
    FirstLines,    // the provisioning screen (or a link at start-up without saved lines)
    ExtraLine,     // one more line from the settings screen
    SavedLinesPrompt,  // a link at start-up while lines are saved: asks the user first
    RunningLinesPrompt,  // a link handed over while the saved lines run: asks the user first
};

struct DeviceLists {
    std::vector<AudioDevice> outputs;
    std::vector<AudioDevice> inputs;
};

// One SMS handed to the provider, and its outcome.
struct SmsSent {
    std::string to;  // the conversation's peer number
    std::string text;
    Result<std::monostate> outcome;
};

// The network and device work in flight; the frame loop takes each result when
// it comes (take_background_results).
struct AppTasks {
    BackgroundTask<FetchedLines> provisioning;
    ProvisionFor provisioning_for = ProvisionFor::FirstLines;
    std::string provisioning_host;  // for the replacement prompt
    // The newest link handed over while a fetch ran, opened once it ends.
    std::optional<std::string> waiting_link;
    BackgroundTask<DeviceLists> devices;
    BackgroundTask<SmsSent> sms_send;
};

struct NorvoApp {
    AppPorts ports;

    Texture logo_light;
    Texture logo_dark;
    std::array<RegStatus, MAX_LINES> reg_status{};
    std::optional<SipEventReceiver> sip_rx;
    std::optional<TrayCodeReceiver> tray_rx;
    SmsPoll sms;  // the listing in flight, its result queue and the last poll's instant
    std::optional<UpdateReceiver> update_rx;
    std::string ca_path;
    std::string config_path;
    std::string audio_processing_path;
    bool echo_noise_reduction = true;   // kept in its own file, not in config
    SavedConfig config;
    std::string provision_input;
    std::string extra_line_input;
    CallManager calls;
    PresenceView presence;  // live lamps; never saved
    std::string media_info = "AES_CM_128_HMAC_SHA1_80";
    std::string dial_input;
    std::string contact_search;
    std::string new_contact_name;
    std::string new_contact_ext;
    std::string new_contact_dept;
    std::string transfer_target;
    std::string add_call_target;
    std::string sms_new_number;
    std::string sms_compose;
    std::vector<AudioDevice> output_devices;
    std::vector<AudioDevice> input_devices;
    std::vector<std::string> log_lines;
    std::optional<std::string> provision_error;
    // Said at the top of the replacement prompt when a newer link closed the
    // one that was open.
    std::optional<std::string> provision_notice;
    std::optional<std::string> sms_error;  // last failed send, shown under the compose field
    std::optional<std::string> autostart_error;  // the login start could not be changed
    UpdateState update_state;
    std::string sms_selected;  // peer number of the open conversation; empty: the first one
    float voicemail_speed = 1.0f;
    bool show_transfer = false;
    bool show_add_call = false;
    bool show_dtmf = false;
    TransferMode transfer_mode = TransferMode::Blind;
    HistoryFilter history_filter = HistoryFilter::AllCalls;
    Screen screen = Screen::Dialer;

    std::optional<PendingProvision> pending_provision;
    AppTasks tasks;

    explicit NorvoApp(AppPorts p);
    NorvoApp(const NorvoApp &) = delete;
    NorvoApp &operator=(const NorvoApp &) = delete;
};

// The logos as drawn, in points.
struct PointSize {
    float width;
    float height;
};
inline constexpr PointSize LOGO_LIGHT_SIZE{340, 90};  // provisioning screen
inline constexpr PointSize LOGO_DARK_SIZE{214, 57};   // side panel

// The embedded images, decoded; the logos scaled down to their drawn size at
// `scale`, one texel per pixel. Decoding needs no window, so the window does
// it on a worker while it opens.
struct StartImages {
    Result<RgbaImage> logo_light;
    Result<RgbaImage> logo_dark;
    Result<RgbaImage> icon;
};
StartImages decode_start_images(float scale);
// Uploads the logos to be drawn in place of the ones shown (their textures,
// if any, are the window's to release).
void show_logos(NorvoApp &app, const StartImages &images);

// Builds what the first frame draws: theme and logos, data folder and CA file,
// configuration (migrated and seeded) and fields. The ImGui context must exist.
std::unique_ptr<NorvoApp> build_app(AppPorts ports, const AppStart &start, const StartImages &images);
// Starts what works beside the window, once its first frame is done: the
// updater, the tray, the incoming-call hook, and the lines (saved ones, or the
// command line's link).
void start_app(NorvoApp &app, const AppStart &start, const StartImages &images);

// What the window reports for this frame.
struct FrameInput {
    bool close_requested = false;
};

// One frame: queues, effects, tray, polling, updater, close request, layout.
// Must be called between ImGui::NewFrame and ImGui::Render.
void update(NorvoApp &app, const FrameInput &input);

void handle_call_effects(NorvoApp &app, const std::vector<CallEffect> &effects);
// Carries out the engine's events that have come.
void take_engine_events(NorvoApp &app);

// Runs on the engine thread for every incoming call: raises the window unless
// do-not-disturb is on.
void on_incoming_call();

// Line management and audio devices.
void save_config(NorvoApp &app);
void start_with_accounts(NorvoApp &app, std::vector<SipAccount> lines);
// Shows the first `count` lines as connecting.
void show_lines_registering(NorvoApp &app, std::size_t count);
// Both fetch the link off the window's thread (nothing starts while a fetch is
// in flight); a later frame stores the lines, or the error in provision_error.
void connect_from_input(NorvoApp &app);
void add_extra_line(NorvoApp &app);
void disconnect_all_accounts(NorvoApp &app);
void select_active_line(NorvoApp &app, std::size_t line);
const SipAccount *active_account(const NorvoApp &app);
void place_call(NorvoApp &app, std::string_view number);
// Lists the devices off the window's thread; the lists are taken, then applied
// (apply_audio_devices), by a later frame.
void refresh_audio_devices(NorvoApp &app);
std::pair<std::string, std::string> effective_audio_devices(const NorvoApp &app);
void apply_audio_devices(NorvoApp &app);
// Saves the echo and noise reduction choice and hands it to the engine.
void apply_audio_processing(NorvoApp &app);
// Fetches the lines of `provision_input` and holds them for the user's agreement
// (`pending_provision`), or leaves the failure in `provision_error`.
void propose_link_over_saved_lines(NorvoApp &app);
// Replaces the saved lines with the pending ones (the user agreed), or drops them.
void accept_pending_provision(NorvoApp &app);
// Fetches a link for the replacement prompt while the saved lines keep running.
void fetch_pending_provision(NorvoApp &app, std::string host);
// A handed-over link while the saved lines run: fetched off the window's
// thread, then proposed to the user; the running lines are left alone.
void propose_link_over_running_lines(NorvoApp &app, std::string host);
// Takes the results of the background work that have come, carrying each out.
void take_background_results(NorvoApp &app);
// Carries out a provisioning fetch's outcome for the request that started it.
void lines_fetched(NorvoApp &app, FetchedLines fetched);
// Sends one SMS off the window's thread to the conversation with this peer
// number; nothing starts while another send is in flight.
void start_sms_send(NorvoApp &app, std::string to, std::string text);
void refuse_pending_provision(NorvoApp &app);

// Production ports: the engine, PulseAudio, the GTK tray and the updater.
// `upload` puts textures on the window's GPU context; `window` is how the tray
// shows and hides it.
AppPorts live_ports(TextureUpload upload, SystrayMainWindow window);

}  // namespace norvo
