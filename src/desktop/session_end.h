// The end of the desktop session as the phone sees it: logout, shutdown or
// Ctrl+C (SIGTERM, SIGHUP, SIGINT) and a lost connection to the display. Each
// leads to the same quit as the tray's "Quitter": calls hung up, lines
// un-registered, configuration saved, exit status 0.
#pragma once

#include <functional>

namespace norvo {

// Installs the signal handlers; the window loop asks session_end_requested()
// on every pass (it wakes at least five times a second). Main thread, before
// other threads start.
void watch_session_signals();
bool session_end_requested();

// Installs the handler Xlib calls when the display connection is lost, which
// runs `quit` (it must end the process) on the window's thread. A connection
// of another thread (the tray's) that breaks first leaves the quit to the
// window's thread, which meets the same broken display. GTK installs its own
// handler when the tray opens its display, so the window loop calls this
// again on every pass.
void watch_display_loss(std::function<void()> quit);

}  // namespace norvo
