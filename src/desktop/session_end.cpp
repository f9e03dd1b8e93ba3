#include "desktop/session_end.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace norvo {

namespace {

// Set from signal handlers: only a lock-free atomic may be touched there.
std::atomic<bool> g_end_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Read by Xlib's handler, which takes no user data.
std::function<void()> g_quit;
std::thread::id g_window_thread;

// Past this the other thread's handler ends the process itself, should the
// window's thread never meet its broken display.
constexpr auto DISPLAY_QUIT_LIMIT = std::chrono::seconds(6);

void on_signal(int) { g_end_requested.store(true); }

int on_display_lost(Display *)
{
    g_end_requested.store(true);
    if (std::this_thread::get_id() == g_window_thread && g_quit)
        g_quit();
    // Returning would let Xlib end the process at once: wait for the quit.
    std::this_thread::sleep_for(DISPLAY_QUIT_LIMIT);
    std::_Exit(0);
}

}  // namespace

void watch_session_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

bool session_end_requested() { return g_end_requested.load(); }

void watch_display_loss(std::function<void()> quit)
{
    if (quit) {
        g_quit = std::move(quit);
        g_window_thread = std::this_thread::get_id();
    }
    XSetIOErrorHandler(on_display_lost);
}

}  // namespace norvo
