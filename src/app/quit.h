// The clean end of the lines before the process goes away (quit, logout,
// shutdown, a lost display, an update's restart) or the machine sleeps.
#pragma once

#include <chrono>
#include <string>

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

// The update banner's restart: the lines stop cleanly first, then the setup runs.
void restart_for_update(NorvoApp &app, const std::string &setup_path);

}  // namespace norvo
