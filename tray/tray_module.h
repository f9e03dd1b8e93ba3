// The boundary between the tray's front (in the program: state, queues, the
// main window's callbacks) and its GTK side, a module loaded with dlopen once
// the window shows its first frame, so that GTK and its many libraries are not
// loaded and linked while the window opens. Plain C types only.
#pragma once

#include <cstdint>

extern "C" {

// What the GTK side calls back, on the tray thread.
struct NorvoTrayHost {
    void (*show_main)();
    void (*action)(std::uint32_t code);
    void (*host_present)(bool present);
};

// What the front calls, on the tray thread (run from the thread it starts;
// the others from idle callbacks of the loop that `run` runs).
struct NorvoTrayGtk {
    // Starts GTK with `backends` allowed, shows the icon (RGBA pixels, or a
    // stock icon when null) and runs the loop until `end`. Returns false at once
    // when GTK cannot start (no display).
    bool (*run)(const NorvoTrayHost *host, const char *backends, const std::uint8_t *rgba, int width, int height);
    // 0 hides the call window; 1 an incoming call (notification and window); 2 a
    // call in progress. Texts are valid UTF-8.
    void (*show_call)(int kind, const char *line, const char *info);
    // Removes the icon and the call window and leaves the loop.
    void (*end)();
};

// The module's one exported symbol.
const NorvoTrayGtk *norvo_tray_gtk();
}

// The module's file name, and the symbol the front looks up.
inline constexpr const char *NORVO_TRAY_MODULE_FILE = "norvo-telecom-tray.so";
inline constexpr const char *NORVO_TRAY_MODULE_SYMBOL = "norvo_tray_gtk";
