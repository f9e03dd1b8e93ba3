// The notification-area module: the status icon and its menu, the incoming-call
// notification and the small always-on-top call window, all owned by one GTK
// thread. The rest of the program talks to it through these functions, which may
// be called from any thread unless said otherwise, and hears back through the
// action function (codes below) called on the tray thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Action codes handed to the action function.
inline constexpr std::uint32_t SYSTRAY_QUIT = 2;    // menu "Quitter définitivement (déconnecter le poste)"
inline constexpr std::uint32_t SYSTRAY_ANSWER = 3;  // mini window "📞 Répondre"
inline constexpr std::uint32_t SYSTRAY_HANGUP = 4;  // mini window "✖ Refuser" / "✖ Raccrocher"

using SystrayAction = void (*)(std::uint32_t code);

// How the tray reaches the main window without touching its toolkit: `show` is
// called on the tray thread and must only ask the window's own thread to show and
// raise it; `hide` is called on the user-interface thread.
struct SystrayMainWindow {
    std::function<void()> show;
    std::function<void()> hide;
};

// Stores the action function and starts the tray thread. `rgba` (width × height,
// straight alpha) becomes the icon; absent or empty pixels give a stock icon.
void systray_init(SystrayAction action, const std::uint8_t *rgba, int width, int height);
void systray_set_main_window(SystrayMainWindow window);
// Asks the tray thread to show and raise the main window.
void systray_show_main();
// Hides the main window (user-interface thread).
void systray_hide_main();
// 0 hides the call window; 1 shows an incoming call (notification and window with
// answer / decline); 2 a call in progress (window with hang up / enlarge). Texts
// are UTF-8 and may be null.
void systray_notify_call(int kind, const char *peer, const char *name, const char *info);
// Removes the icon and ends the tray thread's loop.
void systray_destroy();

// The main window's accessible objects as its thread saw them in a frame
// (roles and state bits as in tray_module.h; extents in screen pixels).
struct SystrayAccessNode {
    std::string key;  // the label the code passes, unique in a frame
    std::string name;
    std::string value;
    int role = 0;
    std::uint32_t states = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int parent = -1;       // the index of the node holding it (a list), -1 for the window
    int labelled_by = -1;  // the index of the text naming it, -1 when none
    double minimum = 0, maximum = 0, current = 0;  // a slider's range (minimum < maximum when known)
    friend bool operator==(const SystrayAccessNode &, const SystrayAccessNode &) = default;
};
struct SystrayAccessTree {
    std::string title;
    std::uint32_t states = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<SystrayAccessNode> nodes;
    friend bool operator==(const SystrayAccessTree &, const SystrayAccessTree &) = default;
};
// Hands the tree to the tray thread, which publishes it on the accessibility
// bus; false (nothing queued) while no tray thread runs.
bool systray_publish_access(SystrayAccessTree tree);
// What assistive technologies ask of an object (a NorvoAccessRequest, the
// object's key, a text); called on the tray thread.
using SystrayAccessHandler = std::function<void(int request, const std::string &key, const std::string &text)>;
void systray_set_access_handler(SystrayAccessHandler handler);

// Whether something can show the icon: a StatusNotifierWatcher on the session
// bus that has a host registered. Unknown until the tray thread has looked; it
// follows the host coming and going, but a host gone for less than
// SYSTRAY_HOST_ABSENT_GRACE still counts as there (a desktop's watcher drops out
// at a screen lock; a panel may start after the phone). Without a host a closed
// window must stay reachable (minimised).
enum class SystrayHost { Unknown, Present, Absent };
SystrayHost systray_host();
inline constexpr std::chrono::milliseconds SYSTRAY_HOST_ABSENT_GRACE{5000};

// The pure rules, exposed for tests.
namespace systray_detail {

// "name (peer)" when the name is given, not empty and differs from the peer;
// otherwise the peer. Cut to at most 127 bytes without splitting a character.
std::string caller_line(const char *peer, const char *name);

// The GDK backends the tray thread may use, given $DISPLAY and $WAYLAND_DISPLAY
// (null when unset): "x11" whenever an X display is named (XWayland included),
// so the call window can be placed and kept above; otherwise "wayland,x11".
const char *gdk_backends(const char *display, const char *wayland_display);

// Where the tray's GTK module may be, for the program at `program` (an absolute
// path): in `module_dir` (absolute, or relative to the folder above the
// program's, as an installed program finds it), then beside the program (a
// build tree). None when the program's path is not absolute.
std::vector<std::string> module_candidates(const std::string &program, const std::string &module_dir);

// What systray_host() says while no host is seen: the state before the host
// went away until it has been away for SYSTRAY_HOST_ABSENT_GRACE, then Absent.
SystrayHost host_while_absent(SystrayHost before, std::chrono::milliseconds absent_for);

// What a click at (x, y) in the 310 × 98 call window does for a call kind.
enum class Click { ShowMain, ShowMainThenAnswer, Hangup };
Click mini_window_click(int kind, int x, int y);

// The call window's two buttons for a call kind: the label shown (with its
// symbol) and the accessible name screen readers speak (the word alone).
struct MiniButton {
    const char *label;
    const char *name;
};
struct MiniButtons {
    MiniButton left;
    MiniButton right;
};
MiniButtons mini_window_buttons(int kind);

// The call window's size factor: Xft.dpi ÷ 96 (96 when the display names no
// dpi), divided by the scale GTK already draws at; at least 0.5.
double mini_window_scale(double xft_dpi, int gdk_scale);
// The Xft.dpi value of an X resources text ("Xft.dpi:\t144\n…"), 0 when absent.
double xft_dpi_of_resources(const char *resources);

}  // namespace systray_detail
