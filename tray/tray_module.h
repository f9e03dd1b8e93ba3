// The boundary between the tray's front (in the program: state, queues, the
// main window's callbacks) and its GTK side, a module loaded with dlopen once
// the window shows its first frame, so that GTK and its many libraries are not
// loaded and linked while the window opens. Plain C types only.
#pragma once

#include <cstdint>

extern "C" {

// The main window's accessible objects, as its thread saw them in a frame.
enum NorvoAccessRole {
    NORVO_ACCESS_STATIC_TEXT,
    NORVO_ACCESS_PUSH_BUTTON,
    NORVO_ACCESS_CHECK_BOX,
    NORVO_ACCESS_TEXT_FIELD,
    NORVO_ACCESS_LIST,
    NORVO_ACCESS_LIST_ITEM,
    NORVO_ACCESS_SLIDER,
};
enum NorvoAccessState : std::uint32_t {
    NORVO_ACCESS_FOCUSED = 1,
    NORVO_ACCESS_ENABLED = 2,
    NORVO_ACCESS_CHECKED = 4,
    NORVO_ACCESS_SELECTED = 8,
    NORVO_ACCESS_SHOWING = 16,  // the window is on screen
};
// What an assistive technology asks of an object: its action (a click), (typed over what the field holds).
// its whole text replaced (typed over what the field holds), or a slider's
// value set (text: the number, as "%g" writes it).
enum NorvoAccessRequest { NORVO_ACCESS_PRESS, NORVO_ACCESS_SET_TEXT, NORVO_ACCESS_SET_VALUE };

struct NorvoAccessNode {
    const char *key;    // the widget's label as the code passes it: unique in a frame
    const char *name;   // the visible French text
    const char *value;  // a text field's text, a slider's value (may be empty)
    int role;           // NorvoAccessRole
    std::uint32_t states;
    int x, y, width, height;  // screen pixels
    int parent;               // index of the node holding it (a list, earlier in the array), -1: the window
    int labelled_by;          // index of the node whose text names it, -1: none
    double minimum, maximum, current;  // a slider's range and value; minimum < maximum when known
};
struct NorvoAccessTree {
    const char *title;
    std::uint32_t states;  // of the window: NORVO_ACCESS_FOCUSED, NORVO_ACCESS_SHOWING
    int x, y, width, height;
    const NorvoAccessNode *nodes;
    int count;
};

// What the GTK side calls back, on the tray thread.
struct NorvoTrayHost {
    void (*show_main)();
    void (*action)(std::uint32_t code);
    void (*host_present)(bool present);
    // An assistive technology's request on the object of `key` (text: UTF-8).
    void (*access_request)(int request, const char *key, const char *text);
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
    // Replaces the main window's accessible objects (the tree is copied).
    void (*publish_access)(const NorvoAccessTree *tree);
};

// The module's one exported symbol.
const NorvoTrayGtk *norvo_tray_gtk();
}

// The module's file name, and the symbol the front looks up.
inline constexpr const char *NORVO_TRAY_MODULE_FILE = "norvo-telecom-tray.so";
inline constexpr const char *NORVO_TRAY_MODULE_SYMBOL = "norvo_tray_gtk";
