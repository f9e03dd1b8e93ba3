// The controls of an active focused call: mute, hold, the DTMF keypad, blind and
// attended transfer, a second call, and merging or connecting two calls.
#include <algorithm>
#include <array>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "common/text.h"
#include "icons.h"
#include "provisioning/provisioning.h"
#include "screens/call_workspace_parts.h"
#include "screens/shortcuts.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// Draws what can be done with an active focused call and records the resulting action on the
// frame. draw_active_call_controls draws the buttons row first, whose toggles flip flags in the
// app, then the panels those flags open, so a panel appears in the frame of the click. The
// transfer and add-call panels exclude each other, and each closes and clears its field once it
// has recorded an action. A conference keeps only mute and the keypad.
constexpr float PANEL_MARGIN = 14.0f;

// The frame of the transfer, add-call and two-call panels, `width` wide in all.
CardStyle panel_style(float width)
{
    // The card's width excludes its margins, so both are taken off: a `width` of 600 leaves 572
    // for the content.
    return {.fill = PAGE_BG,
            .outline = ACCENT,
            .rounding = 10.0f,
            .margin = {PANEL_MARGIN, PANEL_MARGIN, PANEL_MARGIN, PANEL_MARGIN},
            .width = std::max(1.0f, width - 2 * PANEL_MARGIN)};
}

// Text wrapped at `width` points from the cursor, recorded under its text.
void wrapped_text(std::string_view s, float size, ImU32 colour, float width)
{
    ImGui::PushFont(ui::font(size));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    const std::string shown = ui::drawable(s);
    // Passed through "%s" so that a percent sign in the text isn't read as a format.
    ImGui::TextWrapped("%s", shown.c_str());
    ui::note_item(s);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// A light button of the controls row that shows whether its panel is open.
bool toggle_button(Icon icon, std::string_view label, float width, bool on)
{
    return icon_button(icon, label, width, 40, on ? ACCENT : PAGE_BG, on ? WHITE : TEXT, BORDER).clicked;
}

// The French error under a panel's field whose text holds nothing to dial.
void invalid_number_note(const std::string &typed)
{
    // An empty field stays quiet: the error is for text that was typed and cleans down to nothing.
    if (trim(typed).empty() || !clean_dialed_number(typed).empty())
        return;
    gap(4);
    ui::text(INVALID_NUMBER_TEXT, 11.5f, false, DANGER);
    ui::note_item(INVALID_NUMBER_TEXT);
}

// The number field of a panel, as high as the panel's buttons; true on Enter.
bool target_field(const char *id, std::string &value, std::string_view hint)
{
    // ImGui makes a field as high as the font plus twice the vertical padding, so a 16-point font
    // gets 8 above and below to reach 32.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, std::max(0.0f, (32 - ImGui::GetFontSize()) / 2)));
    const bool entered = input_text(id, value, hint, 240, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopStyleVar();
    return entered;
}

void draw_controls_row(NorvoApp &app, WorkspaceFrame &frame, float left, float width)
{
    const CallLeg &leg = frame.focused;
    // The totals are the button widths plus the gaps of 8: 118 + 112 + 126 + 118 + 150 + 4 × 8 =
    // 656, and 118 + 126 + 8 = 252 in a conference. They must follow any change to the widths
    // below, or the row goes off centre. At a width of 600 the indent is 0 and the last button
    // wraps.
    WrappingRow row(left, centring_space(width, frame.conference ? 252 : 656), left + width, 8);

    row.next(118);
    // Mute belongs to the calls as a whole, not to a leg, so its action carries no id.
    const bool muted = app.calls.muted;
    if (icon_button(muted ? Icon::MicOff : Icon::Mic, muted ? "Micro coupé" : "Sourdine", 118, 40,
                    muted ? WARNING : PAGE_BG, muted ? WHITE : TEXT, BORDER)
            .clicked)
        frame.act(CallAction::ToggleMute{});
    shortcut_tooltip(shortcut_hint(ShortcutAction::Mute));

    if (!frame.conference) {
        row.next(112);
        if (leg.on_hold) {
            if (icon_button(Icon::Play, "Reprendre", 112, 40, WARNING, WHITE, BORDER).clicked)
                frame.act(CallAction::Resume{leg.id});
        } else if (icon_button(Icon::Pause, "Attente", 112, 40, PAGE_BG, TEXT, BORDER).clicked) {
            frame.act(CallAction::Hold{leg.id});
        }
        shortcut_tooltip(shortcut_hint(ShortcutAction::HoldOrResume));
    }

    row.next(126);
    if (toggle_button(Icon::Keypad, "Clavier DTMF", 126, app.show_dtmf))
        app.show_dtmf = !app.show_dtmf;

    if (!frame.conference) {
        row.next(118);
        if (toggle_button(Icon::Transfer, "Transférer", 118, app.show_transfer)) {
            // Each toggle also closes the other panel, so both can't be open together.
            app.show_transfer = !app.show_transfer;
            app.show_add_call = false;
        }
        shortcut_tooltip(shortcut_hint(ShortcutAction::Transfer));
        row.next(150);
        if (toggle_button(Icon::Plus, "Ajouter un appel", 150, app.show_add_call)) {
            app.show_add_call = !app.show_add_call;
            app.show_transfer = false;
        }
    }
}

void draw_mode_choice(const char *label, TransferMode mode, TransferMode &current)
{
    // Sized to its text because a Selectable with no size fills the line and would leave no room
    // for the next choice. The measure uses the current font, so the caller pushes the font first.
    const ImVec2 size = ImGui::CalcTextSize(label);
    if (ImGui::Selectable(label, current == mode, 0, size))
        current = mode;
    // Compared again after the click, so the recorded state already reflects the new choice.
    ui::note_item(label, ui::list_item(current == mode));
}

void draw_transfer_panel(NorvoApp &app, WorkspaceFrame &frame, float width)
{
    const CardStyle style = panel_style(width);
    Card panel(style);

    ui::text("Mode de transfert :", 13.5f, true, TEXT);
    ImGui::SameLine(0, 8);
    ImGui::PushFont(ui::font(13.5f));
    {
        const ui::ListScope modes("Mode de transfert");
        draw_mode_choice("Direct (Aveugle)", TransferMode::Blind, app.transfer_mode);
        ImGui::SameLine(0, 8);
        draw_mode_choice("Supervisé", TransferMode::Attended, app.transfer_mode);
    }
    ImGui::PopFont();

    // Read after the two choices, so the help text, the button and the colleague list follow a
    // mode clicked in this same frame.
    const bool attended = app.transfer_mode == TransferMode::Attended;
    wrapped_text(attended ? "Votre correspondant est mis en attente pendant que vous parlez à la personne, puis "
                            "cliquez sur « Relier les deux appels »."
                          : "L'appel part tout de suite vers la personne choisie.",
                 12, MUTED, style.width);
    gap(6);

    bool submitted = target_field("##transfer_target", app.transfer_target, "Poste (ex. 100, 102) ou numéro externe");
    ImGui::SameLine(0, 8);
    // The "##panneau" suffix isn't displayed; it gives this button an id different from the
    // "Transférer" button of the controls row.
    if (icon_button(Icon::Transfer, attended ? "Appeler d'abord" : "Transférer##panneau", 160, 32, ACCENT, WHITE)
            .clicked)
        submitted = true;
    invalid_number_note(app.transfer_target);
    // Left out in attended mode because each of its buttons records a blind transfer.
    if (!attended)
        draw_available_colleagues(app, frame, style.width);
    if (!submitted)
        return;
    const std::string number = clean_dialed_number(app.transfer_target);
    // With nothing to dial, the panel stays open and keeps the text so it can be corrected.
    if (number.empty())
        return;
    // Attended: the second call is placed while the call model holds the first.
    if (attended)
        frame.act(CallAction::Dial{number});
    else
        frame.act(CallAction::Transfer{frame.focused.id, number});
    app.show_transfer = false;
    app.transfer_target.clear();
}

// Submits like the transfer panel, by Enter or by the button, but from its own field, and always
// dials. An unusable number leaves the panel and its text in place.
void draw_add_call_panel(NorvoApp &app, WorkspaceFrame &frame, float width)
{
    const CardStyle style = panel_style(width);
    Card panel(style);
    wrapped_text("Votre correspondant actuel est mis en attente pendant le nouvel appel.", 12, MUTED, style.width);
    gap(6);
    bool submitted = target_field("##add_call_target", app.add_call_target, "Poste ou numéro à appeler");
    ImGui::SameLine(0, 8);
    if (icon_button(Icon::Phone, "Appeler##nouvel_appel", 124, 32, SUCCESS, WHITE).clicked)
        submitted = true;
    invalid_number_note(app.add_call_target);
    if (!submitted)
        return;
    const std::string number = clean_dialed_number(app.add_call_target);
    if (number.empty())
        return;
    frame.act(CallAction::Dial{number});
    app.show_add_call = false;
    app.add_call_target.clear();
}

void draw_dtmf_keypad(NorvoApp &app, WorkspaceFrame &frame, float left, float width)
{
    static constexpr std::array<std::string_view, 4> ROWS = {"123", "456", "789", "*0#"};
    ImGui::PushFont(ui::font(16));
    for (const std::string_view keys : ROWS) {
        // Each row is three keys of 84 and two gaps of 9, 270 in all.
        ImGui::SetCursorPosX(left + centring_space(width, 270));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0)
                ImGui::SameLine(0, 9);
            // Labelled by its key alone ("#" can't carry a "##" suffix: ImGui
            // would read "###…" as an id); recorded as "<key>##dtmf".
            const std::string key(1, keys[i]);
            ImGui::PushID("dtmf");
            const bool clicked = ImGui::Button(key.c_str(), ImVec2(84, 34));
            ImGui::PopID();
            ui::note_item(key + "##dtmf");
            if (!clicked)
                continue;
            // The tone plays at the click, while the digit waits for the end of the frame like any
            // other action. Without a tone port the digit is still sent.
            if (app.ports.play_dtmf)
                app.ports.play_dtmf(keys[i]);
            frame.act(CallAction::Dtmf{frame.focused.id, static_cast<char32_t>(keys[i])});
        }
    }
    ImGui::PopFont();
}

void draw_two_call_panel(WorkspaceFrame &frame, float width)
{
    const CardStyle style = panel_style(width);
    Card panel(style);
    const float left = ImGui::GetCursorPosX();
    const float inner = style.width;

    const std::string_view title = "DEUX APPELS EN COURS";
    ImGui::SetCursorPosX(left + std::max(0.0f, (inner - ui::text_width(title, 11, true)) / 2));
    ui::text(title, 11, true, ACCENT_PRESSED);
    ui::note_item(title);
    gap(6);

    const CallLeg &focused = frame.focused;
    // Compared by id to find the call at the other end of a connection.
    const auto other = std::find_if(frame.active.begin(), frame.active.end(),
                                    [&focused](const CallLeg *leg) { return leg->id != focused.id; });
    // Connecting needs exactly two active calls with the focused one off hold; otherwise only the
    // merge is offered. The last test guarantees that `other` can be dereferenced below.
    const bool can_connect = frame.active.size() == 2 && focused.state == LegState::Active && !focused.on_hold &&
                             other != frame.active.end();

    // Both buttons take 260 + 8 + 230 = 498 points.
    WrappingRow row(left, centring_space(inner, can_connect ? 498 : 260), left + inner, 8);
    row.next(260);
    if (icon_button(Icon::Contact, "Fusionner (conférence à 3)", 260, 40, ACCENT, WHITE).clicked)
        frame.act(CallAction::Merge{});
    if (can_connect) {
        row.next(230);
        if (icon_button(Icon::Transfer, "Relier les deux appels", 230, 40, TEXT, WHITE).clicked)
            frame.act(CallAction::Connect{(*other)->id, focused.id});
    }
    gap(6);

    const std::string_view help =
        "Fusionner : vous parlez à trois. Relier : vos deux correspondants se parlent et vous quittez l'appel.";
    const float help_width = ui::text_width(help, 12, false);
    ImGui::SetCursorPosX(left + std::max(0.0f, (inner - help_width) / 2));
    // The extra point keeps help that fits on one line from wrapping over a rounding difference;
    // wider help wraps at the panel's inner width.
    wrapped_text(help, 12, MUTED, std::min(inner, help_width + 1));
}

}  // namespace

void draw_active_call_controls(NorvoApp &app, WorkspaceFrame &frame, float width)
{
    // Read before the row is drawn, since the keypad further down is centred from the same left
    // edge.
    const float left = ImGui::GetCursorPosX();
    draw_controls_row(app, frame, left, width);
    // The conference is tested here as well as in the row, because a panel may still be flagged
    // open when the calls are merged.
    if (app.show_transfer && !frame.conference) {
        gap(12);
        draw_transfer_panel(app, frame, width);
    }
    if (app.show_add_call && !frame.conference) {
        gap(12);
        draw_add_call_panel(app, frame, width);
    }
    if (app.show_dtmf) {
        gap(10);
        draw_dtmf_keypad(app, frame, left, width);
    }
    if (frame.active.size() > 1 && !frame.conference) {
        gap(14);
        draw_two_call_panel(frame, width);
    }
}

}  // namespace norvo
