// The application's ports bound to the real engine, sound output, tray and updater.
#include "app/norvo_app.h"
#include "calls/sip_commands.h"
#include "update/package_install.h"

namespace norvo {

// Fills a table of callables that the application code calls in place of the engine, sound, tray
// and updater functions. Most entries are lambdas that forward to the free function of the same
// name and capture nothing, so building the table starts nothing by itself. The window goes into
// the tray entry and the texture upload is moved in as it is, so both live as long as the table or
// a copy of it.
AppPorts live_ports(TextureUpload upload, SystrayMainWindow window)
{
    AppPorts p;
    p.start_engine = [](std::string ca_file, std::vector<SipAccount> lines, const std::string &playback,
                        const std::string &capture) {
        return start_engine(std::move(ca_file), std::move(lines), playback, capture);
    };
    p.stop_engine = [] { stop_engine(); };
    p.wait_engine_stopped = [](std::chrono::milliseconds limit) { return wait_engine_stopped(limit); };
    p.add_line = [](unsigned line, const SipAccount &account) { add_line(line, account); };
    // The index is the line's position in the saved accounts: with two lines saved, add_line gets
    // 2 for the next one.
    p.select_line = [](int line) { select_line(line); };
    p.reregister = [] { reregister(); };
    p.set_audio_devices = [](std::string_view playback, std::string_view capture) {
        set_audio_devices(playback, capture);
    };
    p.set_audio_processing = [](bool on) { set_audio_processing(on); };
    // Device refreshes and link fetches copy these two into a worker, so they also run off the
    // window's thread.
    p.list_output_devices = [] { return list_output_devices(); };
    p.list_input_devices = [] { return list_input_devices(); };
    p.call_commands = sip_call_commands();
    p.watch = [](const std::vector<std::string> &numbers) { watch(numbers); };
    p.pickup = [](std::string_view number) { pickup(number); };

    p.play_ringtone = [](RingtonePreset preset, std::uint8_t volume, bool looping) {
        play_ringtone(preset, volume, looping);
    };
    p.stop_ringtone = [] { stop_ringtone(); };
    p.play_dtmf = [](char key) { play_dtmf(key); };

    // The lambda is not mutable, so the window is passed on as a const lvalue and stays held for
    // another call.
    p.start_tray = [window = std::move(window)](const RgbaImage *icon) {
        if (icon)
            systray_init(on_tray_action, icon->pixels.data(), icon->width, icon->height);
        else
            systray_init(on_tray_action, nullptr, 0, 0);
        systray_set_main_window(window);
    };
    p.notify_tray_call = [](int kind, std::string_view call, std::string_view peer, std::string_view name,
                            std::string_view info) { notify_tray_call(kind, call, peer, name, info); };
    p.hide_main_window = [] { systray_hide_main(); };
    p.set_incoming_hook = [](std::function<void()> hook) { set_incoming_hook(std::move(hook)); };
    // The settings are built when the updater starts, not when the table is filled.
    p.start_updater = [] { return start_updater_thread(build_updater_settings()); };
    p.install_update = [](const UpdateState::Ready &ready) { return start_package_install(ready); };
    p.restart_program = [] { restart_program(restart_command_for_self()); };
    p.upload_texture = std::move(upload);
    return p;
}

}  // namespace norvo
