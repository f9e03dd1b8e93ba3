// Line management: turning provisioning links into running lines, the active
// line, and the audio devices handed to the engine.
#include <algorithm>
#include <utility>

#include "common/text.h"
#include "config/audio_processing.h"
#include "norvo_app.h"
#include "provisioning/provisioning.h"

namespace norvo {

void save_config(NorvoApp &app)
{
    // A failed write leaves the previous file whole; nothing to tell the user.
    (void)save_config_file(app.config, app.config_path);
}

// Lists the devices on the calling thread; start-up only, once the window shows.
static void list_audio_devices_now(NorvoApp &app)
{
    app.output_devices = app.ports.list_output_devices();
    app.input_devices = app.ports.list_input_devices();
}

// Only the two listing functions are copied into the worker, so it never touches the app. If a
// listing is already in flight, start returns false and this request is dropped.
void refresh_audio_devices(NorvoApp &app)
{
    app.tasks.devices.start([outputs = app.ports.list_output_devices, inputs = app.ports.list_input_devices] {
        DeviceLists lists;
        lists.outputs = outputs();
        lists.inputs = inputs();
        return lists;
    });
}

// Matches by exact id. A saved device that is unplugged, or an empty list, gives an empty id
// instead of a name the engine could not find in the list.
static std::string listed_or_default(const std::string &saved, const std::vector<AudioDevice> &devices)
{
    const bool present = std::any_of(devices.begin(), devices.end(),
                                     [&](const AudioDevice &d) { return d.id == saved; });
    return present ? saved : std::string{};
}

// Computed afresh on each call and never written back to the configuration, so an unplugged device
// is chosen again once a later listing shows it.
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

void show_lines_registering(NorvoApp &app, std::size_t count)
{
    // The bound keeps the index inside reg_status, which has MAX_LINES slots: a count of 6 marks
    // slots 0 to 3.
    for (std::size_t i = 0; i < std::min(count, MAX_LINES); ++i)
        app.reg_status[i].state = RegStatus::Registering{std::string(REGISTERING_TEXT)};
}

void apply_audio_processing(NorvoApp &app)
{
    if (!save_audio_processing(app.echo_noise_reduction, app.audio_processing_path))
        app.log_lines.push_back("Impossible d'enregistrer le réglage de réduction de l'écho et du bruit");
    app.ports.set_audio_processing(app.echo_noise_reduction);
}

// Starts the engine with the lines and the devices already listed.
static void start_engine_with(NorvoApp &app, std::vector<SipAccount> lines)
{
    show_lines_registering(app, lines.size());
    const auto [playback, capture] = effective_audio_devices(app);
    app.ports.set_audio_processing(app.echo_noise_reduction);
    app.presence = PresenceView{};
    app.sip_rx = app.ports.start_engine(app.ca_path, std::move(lines), playback, capture);
}

void start_with_accounts(NorvoApp &app, std::vector<SipAccount> lines)
{
    // Must come before the start: the saved devices are checked against these lists, and with
    // empty lists both would be passed as empty ids.
    list_audio_devices_now(app);
    start_engine_with(app, std::move(lines));
}

// Fetches the link on a worker; with_devices also lists the devices there, for
// the engine that the lines will start.
static void fetch_lines(NorvoApp &app, std::string link, ProvisionFor purpose, bool with_devices)
{
    const bool started = app.tasks.provisioning.start(
        [link = std::move(link), with_devices, outputs = app.ports.list_output_devices,
         inputs = app.ports.list_input_devices] {
            FetchedLines fetched{fetch_and_parse_all(link), {}, {}};
            // A failed fetch skips the listing, because lines_fetched returns on the error before
            // it looks at the devices.
            if (with_devices && fetched.lines.ok()) {
                fetched.outputs = outputs();
                fetched.inputs = inputs();
            }
            return fetched;
        });
    // Recorded only for a fetch that really started; otherwise the purpose of the one in flight
    // would change and its lines would be handled as another request's.
    if (started)
        app.tasks.provisioning_for = purpose;
}

void connect_from_input(NorvoApp &app)
{
    // Returns before the error is cleared or anything is fetched, so a second click during a fetch
    // changes nothing.
    if (app.tasks.provisioning.running())
        return;
    app.provision_error.reset();
    fetch_lines(app, app.provision_input, ProvisionFor::FirstLines, true);
}

void add_extra_line(NorvoApp &app)
{
    if (app.tasks.provisioning.running())
        return;
    app.provision_error.reset();
    // Refuses before any network work when no slot is left. The limit is checked again for each
    // line on arrival, since one link can bring several.
    if (app.config.accounts.size() >= MAX_LINES) {
        app.provision_error = std::string(LINE_LIMIT_TEXT);
        return;
    }
    fetch_lines(app, app.extra_line_input, ProvisionFor::ExtraLine, false);
}

void fetch_pending_provision(NorvoApp &app, std::string host)
{
    if (app.tasks.provisioning.running())
        return;
    app.provision_error.reset();
    // Set only after the running check, because the host belongs to the fetch in flight until its
    // result is taken.
    app.tasks.provisioning_host = std::move(host);
    fetch_lines(app, app.provision_input, ProvisionFor::SavedLinesPrompt, true);
}

void propose_link_over_running_lines(NorvoApp &app, std::string host)
{
    if (app.tasks.provisioning.running())
        return;
    app.provision_error.reset();
    app.tasks.provisioning_host = std::move(host);
    // No devices are listed here: the engine already runs with its own, and accepting the prompt
    // lists them again before restarting.
    fetch_lines(app, app.provision_input, ProvisionFor::RunningLinesPrompt, false);
}

static void first_lines_fetched(NorvoApp &app, FetchedLines fetched)
{
    // Copied, not moved, because the same lines are handed to the engine at the end. The device
    // lists must also be stored before that start, which reads them.
    app.config.accounts = fetched.lines.value();
    app.config.active_line = 0;
    save_config(app);
    app.output_devices = std::move(fetched.outputs);
    app.input_devices = std::move(fetched.inputs);
    start_engine_with(app, std::move(fetched.lines.value()));
}

static void extra_lines_fetched(NorvoApp &app, std::vector<SipAccount> lines)
{
    for (SipAccount &line : lines) {
        // The current count is the next free slot, used for both the status and the engine's line
        // number. With 3 lines saved and 2 fetched, the first takes slot 3 and the second finds
        // the count at 4 and is dropped.
        const std::size_t n = app.config.accounts.size();
        if (n >= MAX_LINES)
            break;  // the lines that do not fit are dropped
        app.reg_status[n].state = RegStatus::Registering{std::string(REGISTERING_TEXT)};
        app.ports.add_line(static_cast<unsigned>(n), line);
        // Moved last, since add_line still reads the account just above.
        app.config.accounts.push_back(std::move(line));
    }
    app.extra_line_input.clear();
    save_config(app);
}

void lines_fetched(NorvoApp &app, FetchedLines fetched)
{
    // On failure only the error text changes; the configuration, any pending lines and the engine
    // stay as they were.
    if (!fetched.lines.ok()) {
        app.provision_error = fetched.lines.error();
        return;
    }
    switch (app.tasks.provisioning_for) {
    case ProvisionFor::FirstLines:
        // Lines saved meanwhile (by another link) are not replaced without asking.
        if (app.config.accounts.empty())
            first_lines_fetched(app, std::move(fetched));
        else
            app.pending_provision = PendingProvision{app.tasks.provisioning_host, std::move(fetched.lines.value())};
        break;
    case ProvisionFor::ExtraLine:
        extra_lines_fetched(app, std::move(fetched.lines.value()));
        break;
    case ProvisionFor::SavedLinesPrompt:
        // The saved lines run while the user decides.
        app.pending_provision = PendingProvision{app.tasks.provisioning_host, std::move(fetched.lines.value())};
        app.output_devices = std::move(fetched.outputs);
        app.input_devices = std::move(fetched.inputs);
        // Passed as a copy, so the saved lines stay in the configuration while the engine owns its
        // own set.
        start_engine_with(app, app.config.accounts);
        break;
    case ProvisionFor::RunningLinesPrompt:
        app.pending_provision = PendingProvision{app.tasks.provisioning_host, std::move(fetched.lines.value())};
        break;
    }
}

// Stops the engine and forgets its lines' statuses and calls. The calls end
// with the engine, and their engine events go with its queue: a call that
// rang, or showed in the mini window, is ended here as the last call's end
// does (ringtone stopped, mini window closed, call panels folded).
static void stop_lines(NorvoApp &app)
{
    app.ports.stop_engine();
    app.sip_rx.reset();
    app.presence = PresenceView{};
    for (RegStatus &s : app.reg_status)
        s.state = RegStatus::Idle{};
    const bool had_calls = !app.calls.legs.empty();
    app.calls.legs.clear();
    app.calls.focus.reset();
    if (had_calls)
        handle_call_effects(app, {CallEffect{CallEffect::StopRinging{}}, CallEffect{CallEffect::CallsEnded{}}});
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
    // The new line subscribes afresh: hand it the list again.
    rewatch(app.presence);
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
    app.provision_notice.reset();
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
    app.provision_notice.reset();
}

}  // namespace norvo
