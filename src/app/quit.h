// The clean end of the lines before the process goes away (quit, logout,
// shutdown, a lost display, an update's restart) or the machine sleeps.
#pragma once

#include <chrono>
#include <string>

#include "update/updater.h"

namespace norvo {

struct NorvoApp;

// How long the engine gets to send its BYEs and un-REGISTERs and close.
inline constexpr std::chrono::milliseconds ENGINE_STOP_LIMIT{3000};

// Ends every call with a BYE and un-registers every line, waiting for the
// engine at most ENGINE_STOP_LIMIT; the ended calls reach the history and the
// configuration is saved. The lines show as stopped; the saved lines are kept.
// User-interface thread.
void stop_lines_cleanly(NorvoApp &app);

// Stops the lines cleanly, closes the tray and ends the process with status 0
// (other threads still run: no static destructor is run under them).
[[noreturn]] void quit_phone(NorvoApp &app);

// True while a call exists (ringing, active or on hold): an update waits.
bool call_in_progress(const NorvoApp &app);

// The update banner's "Redémarrer et appliquer": the package system installs
// the verified package while the phone keeps working (not during a call).
void restart_for_update(NorvoApp &app, const UpdateState::Ready &ready);

// Once the update is installed and no call is in progress: the lines stop
// cleanly, the tray closes and the new program starts in place of this one.
void restart_after_update(NorvoApp &app);

}  // namespace norvo
