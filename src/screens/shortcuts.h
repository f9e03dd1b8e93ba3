// The window's keyboard shortcuts: the call controls, the six screens and the
// number field. Each is listed with its French name for the widgets' tooltips
// and the README.
#pragma once

#include <span>
#include <string_view>

namespace norvo {

struct NorvoApp;

// A key (the window's key code, as GLFW numbers it) with its modifiers.
struct Chord {
    int key = 0;
    bool ctrl = false;
    bool shift = false;
};

enum class ShortcutAction {
    Answer,
    Decline,
    Hangup,
    HoldOrResume,
    Mute,
    Transfer,
    FocusNumber,
    Screen1,
    Screen2,
    Screen3,
    Screen4,
    Screen5,
    Screen6,
};

struct Shortcut {
    ShortcutAction action;
    Chord chord;
    std::string_view keys;  // as written in French: "Ctrl+Maj+R"
};

// Every shortcut, in the README's order. An action may have more than one.
std::span<const Shortcut> shortcuts();

// True when the chord edits or moves in a text field (letters, digits, Enter,
// Ctrl+A/C/V/X/Y/Z, arrows…): such a shortcut never fires while a field holds
// the keyboard.
bool chord_means_text(Chord chord);

// Runs the shortcuts pressed this frame, before the window is drawn. None runs
// while a prompt or a list is open.
void apply_shortcuts(NorvoApp &app);

// The tooltip of a widget that has a shortcut: `text` (e.g. "Répondre
// (Entrée ou Ctrl+Maj+R)") while the last item is hovered or has the focus ring.
void shortcut_tooltip(std::string_view text);

// The tooltip text of an action: its name and its keys.
std::string_view shortcut_hint(ShortcutAction action);

}  // namespace norvo
