/*
 * Builds an AppPorts whose functions reach no engine, tray or package system: they write their
 * arguments or a count into the Recorder, and the few that must answer return canned values.
 * Starting the engine, the updater or an installation also creates a channel, whose receiver goes
 * to the application while the sender stays in the Recorder. A test then plays the outside world
 * by sending on that sender, and reads the Recorder to see what was asked.
 */
#include "recording_ports.h"

namespace norvo::test {

// The lambdas hold a reference to the Recorder, so it must outlive the returned ports and whatever
// keeps them.
AppPorts recording_ports(Recorder &r)
{
    AppPorts p;
    // A new start replaces the sender, so events sent afterwards go to the latest engine's queue.
    // The starting devices join the same list as later changes, so its last entry is the current
    // choice.
    p.start_engine = [&r](std::string, std::vector<SipAccount> lines, const std::string &playback,
                          const std::string &capture) {
        r.engine_starts.push_back(lines);
        r.audio_devices.emplace_back(playback, capture);
        auto [tx, rx] = Channel<SipEvent>::make();
        r.engine_tx = std::move(tx);
        // rx names a part of what make() returned, so it is moved out explicitly.
        return std::move(rx);
    };
    p.stop_engine = [&r] { ++r.engine_stops; };
    // Reports the engine as stopped at once, whatever the timeout, so tests lose no time here.
    p.wait_engine_stopped = [&r](std::chrono::milliseconds) {
        ++r.engine_waits;
        return true;
    };
    p.reregister = [&r] { ++r.reregisters; };
    p.add_line = [&r](unsigned line, const SipAccount &a) { r.added_lines.emplace_back(line, a.user); };
    p.select_line = [&r](int line) { r.selected_lines.push_back(line); };
    p.set_audio_processing = [&r](bool on) { r.audio_processing.push_back(on); };
    p.set_audio_devices = [&r](std::string_view playback, std::string_view capture) {
        r.audio_devices.emplace_back(playback, capture);
    };
    p.list_output_devices = [&r] { return r.outputs; };
    p.list_input_devices = [&r] { return r.inputs; };
    // One list for all call commands keeps their order across kinds. Each lambda below copies this
    // helper.
    auto cmd = [&r](std::string text) { r.commands.push_back(std::move(text)); };
    p.call_commands = CallCommands{
        .dial = [cmd](std::string_view t) { cmd("dial " + std::string(t)); },
        .answer = [cmd](std::string_view c) { cmd("answer " + std::string(c)); },
        .hangup = [cmd](std::string_view c) { cmd("hangup " + std::string(c)); },
        .set_hold = [cmd](std::string_view c, bool h) { cmd((h ? "hold " : "resume ") + std::string(c)); },
        .set_mute = [cmd](bool m) { cmd(m ? "mute" : "unmute"); },
        .transfer = [cmd](std::string_view c, std::string_view t) {
            cmd("transfer " + std::string(c) + " " + std::string(t));
        },
        .attended_transfer = [cmd](std::string_view c, std::string_view k) {
            cmd("attended " + std::string(c) + " " + std::string(k));
        },
        .conference = [cmd] { cmd("conference"); },
        .send_dtmf = [cmd](std::string_view c, char32_t k) {
            // The key is narrowed to one char, which suits ASCII keys: U'5' on call c1 gives "dtmf
            // c1 5".
            cmd("dtmf " + std::string(c) + " " + std::string(1, static_cast<char>(k)));
        },
        .select_line = [cmd](int l) { cmd("select " + std::to_string(l)); },
    };
    p.watch = [&r](const std::vector<std::string> &numbers) { r.watches.push_back(numbers); };
    p.pickup = [&r](std::string_view number) { r.pickups.emplace_back(number); };
    p.play_ringtone = [&r](RingtonePreset preset, std::uint8_t volume, bool looping) {
        r.ringtones.push_back({preset, volume, looping});
    };
    p.stop_ringtone = [&r] { ++r.ringtone_stops; };
    p.play_dtmf = [&r](char key) { r.dtmf_tones += key; };
    p.start_tray = [&r](const RgbaImage *icon) {
        // Only whether a 64 × 64 icon came is kept; a null icon gives false.
        r.tray_started = true;
        r.tray_icon = icon && icon->width == 64 && icon->height == 64;
    };
    p.notify_tray_call = [&r](int kind, std::string_view call, std::string_view peer, std::string_view name,
                              std::string_view info) {
        r.tray_calls.push_back({kind, std::string(call), std::string(peer), std::string(name), std::string(info)});
        // As the tray bridge does: the mini window's buttons act on this call.
        std::lock_guard lock(WIDGET_CALL.lock);
        WIDGET_CALL.id = std::string(call);
    };
    p.hide_main_window = [&r] { ++r.hides; };
    // The hook itself is dropped, so it is never called from here.
    p.set_incoming_hook = [&r](std::function<void()>) { r.hook_installed = true; };
    p.start_updater = [&r] {
        auto [tx, rx] = Channel<UpdateState>::make();
        r.update_tx = std::move(tx);
        return std::move(rx);
    };
    p.install_update = [&r](const UpdateState::Ready &ready) {
        r.installs.push_back(ready.path);
        auto [tx, rx] = Channel<UpdateState>::make();
        // Takes the place of the updater's sender: after an installation starts, update_tx feeds
        // the installer's states.
        r.update_tx = std::move(tx);
        return std::move(rx);
    };
    p.restart_program = [&r] {
        ++r.restarts;
        // Copying the count at this moment shows the order: 1 means the engine was stopped before
        // the restart, which the final count alone could not tell.
        r.engine_stops_at_restart = r.engine_stops;
    };
    p.upload_texture = [](const RgbaImage &) -> ImTextureID { return nullptr; };
    return p;
}

}  // namespace norvo::test
