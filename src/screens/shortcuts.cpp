// The shortcut table and what each shortcut does. Call actions go through the
// call model as the buttons' do; screens and fields change as a click would.
#include "screens/shortcuts.h"

#include <array>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/norvo_app.h"
#include "ui/focus.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// The window's key codes (GLFW's, which the backend and the tests put in io.KeysDown).
constexpr int KEY_ENTER = 257;
// Digits have consecutive codes, so KEY_1 + 5 is the 6 key.
constexpr int KEY_1 = 49;
inline constexpr int letter(char c) { return c; }  // 'A' … 'Z' are their ASCII codes

// Searched from the top, and the first chord pressed wins. An action may have several chords, as
// Answer does. The texts are repeated in shortcut_hint, so a changed chord must be changed there
// too.
constexpr std::array<Shortcut, 14> SHORTCUTS{{
    {ShortcutAction::Answer, {KEY_ENTER, false, false}, "Entrée"},
    {ShortcutAction::Answer, {letter('R'), true, true}, "Ctrl+Maj+R"},
    {ShortcutAction::Decline, {letter('D'), true, true}, "Ctrl+Maj+D"},
    {ShortcutAction::Hangup, {letter('H'), true, true}, "Ctrl+Maj+H"},
    {ShortcutAction::HoldOrResume, {letter('P'), true, true}, "Ctrl+Maj+P"},
    {ShortcutAction::Mute, {letter('M'), true, true}, "Ctrl+Maj+M"},
    {ShortcutAction::Transfer, {letter('T'), true, true}, "Ctrl+Maj+T"},
    {ShortcutAction::FocusNumber, {letter('L'), true, false}, "Ctrl+L"},
    {ShortcutAction::Screen1, {KEY_1, true, false}, "Ctrl+1"},
    {ShortcutAction::Screen2, {KEY_1 + 1, true, false}, "Ctrl+2"},
    {ShortcutAction::Screen3, {KEY_1 + 2, true, false}, "Ctrl+3"},
    {ShortcutAction::Screen4, {KEY_1 + 3, true, false}, "Ctrl+4"},
    {ShortcutAction::Screen5, {KEY_1 + 4, true, false}, "Ctrl+5"},
    {ShortcutAction::Screen6, {KEY_1 + 5, true, false}, "Ctrl+6"},
}};

// Modifiers must match exactly: Ctrl+Maj+L is not Ctrl+L, and Alt or Super held down rules out
// every chord. Enter does not count while enter_taken is set. The final false ignores key repeat,
// so a key held down acts once.
bool chord_pressed(Chord chord)
{
    const ImGuiIO &io = ImGui::GetIO();
    if (io.KeyCtrl != chord.ctrl || io.KeyShift != chord.shift || io.KeyAlt || io.KeySuper)
        return false;
    if (chord.key == KEY_ENTER && ui::data().enter_taken)
        return false;
    return ImGui::IsKeyPressed(chord.key, false);
}

// A text field is being edited.
bool text_field_has_keyboard()
{
    // ImGui keeps the id of the last edited field after editing ends, so that id alone proves
    // nothing; it must also be the active item. The zero test covers the case where neither is
    // set.
    const ImGuiContext &g = *GImGui;
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

// Null when no call has the focus, so callers test the result before using it.
const CallLeg *focused_leg(const NorvoApp &app)
{
    const std::optional<std::string> id = app.calls.focused_id();
    return id ? app.calls.leg(*id) : nullptr;
}

// The call a ringing-call shortcut is about: the focused call when it rings,
// else the first other call ringing in.
const CallLeg *ringing_leg(const NorvoApp &app)
{
    // With one call in progress and focused while a second rings, this finds the second: Answer
    // and Decline then reach it without the user changing focus.
    const CallLeg *focused = focused_leg(app);
    if (focused && focused->state == LegState::Incoming)
        return focused;
    for (const CallLeg &leg : app.calls.legs)
        if (leg.state == LegState::Incoming)
            return &leg;
    return nullptr;
}

// Applying an action only returns its effects; they must be handed on here to be carried out.
void act(NorvoApp &app, CallAction action)
{
    handle_call_effects(app, app.calls.apply(action));
}

// A shortcut whose conditions are not met does nothing, though apply_shortcuts still counts it as
// handled.
void run(NorvoApp &app, ShortcutAction action)
{
    const CallLeg *focused = focused_leg(app);
    // Hold is a flag beside the state and not a state of its own, so a held call is still Active
    // here and can be resumed.
    const bool connected = focused && focused->state == LegState::Active;
    switch (action) {
    case ShortcutAction::Answer:
        if (const CallLeg *leg = ringing_leg(app))
            act(app, CallAction{CallAction::Answer{leg->id}});
        return;
    case ShortcutAction::Decline:
        if (const CallLeg *leg = ringing_leg(app))
            act(app, CallAction{CallAction::Hangup{leg->id}});
        return;
    case ShortcutAction::Hangup:
        // Never a call still ringing in: that one is declined on purpose.
        if (focused && focused->state != LegState::Incoming)
            act(app, CallAction{CallAction::Hangup{focused->id}});
        return;
    case ShortcutAction::HoldOrResume:
        if (connected && !focused->conference) {
            if (focused->on_hold)
                act(app, CallAction{CallAction::Resume{focused->id}});
            else
                act(app, CallAction{CallAction::Hold{focused->id}});
        }
        return;
    case ShortcutAction::Mute:
        if (connected)
            act(app, CallAction{CallAction::ToggleMute{}});
        return;
    case ShortcutAction::Transfer:
        if (connected && !focused->conference) {
            // Only opens the transfer panel, in place of the add-call one, and asks for the
            // keyboard in its field; no call is transferred yet.
            app.show_transfer = true;
            app.show_add_call = false;
            ui::request_focus("##transfer_target");
        }
        return;
    case ShortcutAction::FocusNumber:
        if (app.calls.legs.empty() && !app.config.accounts.empty()) {
            app.screen = Screen::Dialer;
            ui::request_focus("##dial_input");
        }
        return;
    default:
        // Relies on Screen1 to Screen6 being consecutive and in the order of Screen: Screen3 minus
        // Screen1 is 2, Contacts. A new action needs its own case above, or it would be turned
        // into a screen number here.
        app.screen = static_cast<Screen>(static_cast<int>(action) - static_cast<int>(ShortcutAction::Screen1));
        return;
    }
}

}  // namespace

std::span<const Shortcut> shortcuts()
{
    return SHORTCUTS;
}

// Tells which chords a text field keeps for itself. Enter while typing is text, so it does not
// answer a call; Ctrl+L and Ctrl+Maj+R are not, so they work from within a field.
bool chord_means_text(Chord chord)
{
    constexpr int KEY_RIGHT = 262, KEY_LEFT = 263, KEY_DOWN = 264, KEY_UP = 265;
    constexpr int KEY_HOME = 268, KEY_END = 269, KEY_BACKSPACE = 259, KEY_DELETE = 261;
    const int k = chord.key;
    // Typing, with or without Shift; Enter, which closes a field, whatever goes with it.
    if (!chord.ctrl || k == KEY_ENTER)
        return true;
    // Moving and selecting by word, deleting a word.
    if (k == KEY_LEFT || k == KEY_RIGHT || k == KEY_UP || k == KEY_DOWN || k == KEY_HOME || k == KEY_END ||
        k == KEY_BACKSPACE || k == KEY_DELETE)
        return true;
    // Select all, copy, paste, cut, undo, redo (Ctrl+Maj+Z too).
    switch (k) {
    // With Shift added these four are no longer editing keys and stay free for shortcuts.
    case 'A': case 'C': case 'V': case 'X': return !chord.shift;
    case 'Y': case 'Z': return true;
    default: return false;
    }
}

void apply_shortcuts(NorvoApp &app)
{
    // With this flag the name is ignored and any open popup counts, an unfolded combo list
    // included; all shortcuts then rest.
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup))
        return;
    const bool in_field = text_field_has_keyboard();
    for (const Shortcut &s : SHORTCUTS) {
        if (in_field && chord_means_text(s.chord))
            continue;
        if (chord_pressed(s.chord)) {
            run(app, s.action);
            // One shortcut per frame: the action may have changed the calls or the screen that a
            // second one would rely on.
            return;
        }
    }
}

std::string_view shortcut_hint(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::Answer: return "Répondre (Entrée ou Ctrl+Maj+R)";
    case ShortcutAction::Decline: return "Refuser (Ctrl+Maj+D)";
    case ShortcutAction::Hangup: return "Raccrocher (Ctrl+Maj+H)";
    case ShortcutAction::HoldOrResume: return "Mettre en attente ou reprendre (Ctrl+Maj+P)";
    case ShortcutAction::Mute: return "Couper ou rétablir le micro (Ctrl+Maj+M)";
    case ShortcutAction::Transfer: return "Transférer (Ctrl+Maj+T)";
    case ShortcutAction::FocusNumber: return "Numéro à composer (Ctrl+L)";
    case ShortcutAction::Screen1: return "Clavier & Appel (Ctrl+1)";
    case ShortcutAction::Screen2: return "Historique & Rec (Ctrl+2)";
    case ShortcutAction::Screen3: return "Contacts & BLF (Ctrl+3)";
    case ShortcutAction::Screen4: return "Boîte vocale (*97) (Ctrl+4)";
    case ShortcutAction::Screen5: return "SMS d'entreprise (Ctrl+5)";
    case ShortcutAction::Screen6: return "Paramètres & Sonneries (Ctrl+6)";
    }
    return {};
}

void shortcut_tooltip(std::string_view text)
{
    // Speaks of the last item submitted, so the call must directly follow it. Focus counts only
    // while the focus ring is shown.
    const bool focused = ImGui::IsItemFocused() && ui::focus_ring_shown();
    if (!ImGui::IsItemHovered() && !focused)
        return;
    const std::string shown = ui::drawable(text);
    // Passed through "%s" so that a percent sign in the text is not taken for a format.
    ImGui::SetTooltip("%s", shown.c_str());
}

}  // namespace norvo
