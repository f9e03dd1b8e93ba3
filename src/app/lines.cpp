// Line management: turning provisioning links into running lines, the active
// line, and the audio devices handed to the engine.
#include <algorithm>
#include <utility>

#include "common/text.h"
#include "norvo_app.h"
#include "provisioning/provisioning.h"

namespace norvo {

void save_config(NorvoApp &app)
{
    // A failed write leaves the previous file whole; nothing to tell the user.
    (void)save_config_file(app.config, app.config_path);
}

void refresh_audio_devices(NorvoApp &app)
{
    app.output_devices = app.ports.list_output_devices();
    app.input_devices = app.ports.list_input_devices();
}

static std::string listed_or_default(const std::string &saved, const std::vector<AudioDevice> &devices)
{
    const bool present = std::any_of(devices.begin(), devices.end(),
                                     [&](const AudioDevice &d) { return d.id == saved; });
    return present ? saved : std::string{};
}

std::pair<std::string, std::string> effective_audio_devices(const NorvoApp &app)
{
    return {listed_or_default(app.config.audio_output, app.output_devices),
            listed_or_default(app.config.audio_input, app.input_devices)};
}

void apply_audio_devices(NorvoApp &app)
{
    save_config(app);
    const auto [playback, capture] = effective_audio_devices(app);
    app.ports.set_audio_devices(playback, capture);
}

void start_with_accounts(NorvoApp &app, std::vector<SipAccount> lines)
{
    for (std::size_t i = 0; i < std::min(lines.size(), MAX_LINES); ++i)
        app.reg_status[i].state = RegStatus::Registering{std::string(REGISTERING_TEXT)};
    refresh_audio_devices(app);
    const auto [playback, capture] = effective_audio_devices(app);
    app.sip_rx = app.ports.start_engine(app.ca_path, std::move(lines), playback, capture);
}

void connect_from_input(NorvoApp &app)
{
    app.provision_error.reset();
    Result<std::vector<SipAccount>> fetched = fetch_and_parse_all(app.provision_input);
    if (!fetched.ok()) {
        app.provision_error = fetched.error();
        return;
    }
    app.config.accounts = fetched.value();
    app.config.active_line = 0;
    save_config(app);
    start_with_accounts(app, std::move(fetched.value()));
}

void add_extra_line(NorvoApp &app)
{
    app.provision_error.reset();
    if (app.config.accounts.size() >= MAX_LINES) {
        app.provision_error = std::string(LINE_LIMIT_TEXT);
        return;
    }
    Result<std::vector<SipAccount>> fetched = fetch_and_parse_all(app.extra_line_input);
    if (!fetched.ok()) {
        app.provision_error = fetched.error();
        return;
    }
    for (SipAccount &line : fetched.value()) {
        const std::size_t n = app.config.accounts.size();
        if (n >= MAX_LINES)
            break;  // the lines that do not fit are dropped
        app.reg_status[n].state = RegStatus::Registering{std::string(REGISTERING_TEXT)};
        app.ports.add_line(static_cast<unsigned>(n), line);
        app.config.accounts.push_back(std::move(line));
    }
    app.extra_line_input.clear();
    save_config(app);
}

// Stops the engine and forgets its lines' statuses and calls (no effect is
// produced: the calls simply end with the engine).
static void stop_lines(NorvoApp &app)
{
    app.ports.stop_engine();
    app.sip_rx.reset();
    for (RegStatus &s : app.reg_status)
        s.state = RegStatus::Idle{};
    app.calls.legs.clear();
    app.calls.focus.reset();
}

void disconnect_all_accounts(NorvoApp &app)
{
    stop_lines(app);
    app.config.accounts.clear();
    app.config.active_line = 0;
    save_config(app);
}

void select_active_line(NorvoApp &app, std::size_t line)
{
    if (line >= app.config.accounts.size())
        return;
    app.config.active_line = line;
    app.ports.select_line(static_cast<int>(line));
    save_config(app);
}

const SipAccount *active_account(const NorvoApp &app)
{
    return sms_line(app.config.accounts, app.config.active_line);
}

void place_call(NorvoApp &app, std::string_view number)
{
    app.calls.place_call(number);
}

void accept_pending_provision(NorvoApp &app)
{
    if (!app.pending_provision)
        return;
    std::vector<SipAccount> lines = std::move(app.pending_provision->lines);
    app.pending_provision.reset();
    // The saved lines are running: stop them before the new set registers.
    stop_lines(app);
    app.config.accounts = lines;
    app.config.active_line = 0;
    save_config(app);
    start_with_accounts(app, std::move(lines));
}

void refuse_pending_provision(NorvoApp &app)
{
    app.pending_provision.reset();
}

}  // namespace norvo
