#include "app/quit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/norvo_app.h"
#include "systray.h"

namespace norvo {

void stop_lines_cleanly(NorvoApp &app)
{
    if (!app.sip_rx)
        return;
    app.ports.stop_engine();
    // The engine hangs up its calls as it stops; their closing events come
    // through the queue before the thread ends, and are taken below so that
    // the calls are in the history.
    if (app.ports.wait_engine_stopped)
        app.ports.wait_engine_stopped(ENGINE_STOP_LIMIT);
    take_engine_events(app);
    app.sip_rx.reset();
    for (RegStatus &s : app.reg_status)
        s.state = RegStatus::Idle{};
    if (!app.calls.legs.empty()) {
        // Calls whose end did not come in time end here all the same.
        app.calls.legs.clear();
        app.calls.focus.reset();
        handle_call_effects(app, {CallEffect{CallEffect::StopRinging{}}, CallEffect{CallEffect::CallsEnded{}}});
    }
    save_config(app);
}

namespace {

// Everything a quit does before the process ends.
void close_phone(NorvoApp &app)
{
    stop_lines_cleanly(app);
    systray_destroy();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

void quit_phone(NorvoApp &app)
{
    close_phone(app);
    std::_Exit(0);
}

bool call_in_progress(const NorvoApp &app)
{
    return !app.calls.legs.empty();
}

void restart_for_update(NorvoApp &app, const UpdateState::Ready &ready)
{
    if (call_in_progress(app) || !app.ports.install_update)
        return;
    // The updater has ended once its file is ready: the installer's states follow.
    const std::string version = ready.version;
    app.update_rx = app.ports.install_update(ready);
    app.update_state.state = UpdateState::Installing{version, std::nullopt};
}

void restart_after_update(NorvoApp &app)
{
    if (call_in_progress(app) || !app.ports.restart_program)
        return;
    close_phone(app);
    app.ports.restart_program();
}

}  // namespace norvo
