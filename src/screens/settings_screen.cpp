// The settings: the ringtone (on/off, volume, preset, preview) on the left; the
// lines, the additional-line link, the call devices and the audio summary on
// the right. Every choice is saved as it is made.
#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/norvo_app.h"
#include "common/result.h"
#include "desktop/autostart.h"
#include "icons.h"
#include "screens/screen_parts.h"
#include "screens/widgets.h"
#include "screens/screens.h"
#include "ui/hover_outline.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

constexpr float COLUMN_GAP = 14.0f;
constexpr float CARD_MARGIN = 20.0f;
constexpr std::string_view SYSTEM_DEFAULT = "Par défaut du système";
constexpr std::string_view UNPLUGGED = "Débranché — appareil par défaut du système utilisé";

// `width` is the content's: the card itself is 40 points wider, 20 for each side margin.
CardStyle column_card_style(float width)
{
    return {.fill = WHITE,
            .outline = BORDER,
            .rounding = 12.0f,
            .margin = {CARD_MARGIN, CARD_MARGIN, CARD_MARGIN, CARD_MARGIN},
            .width = width};
}

void wrapped(std::string_view s, float size, bool bold, ImU32 colour, float width)
{
    // The wrap position is an x within the window, not a width, hence the cursor's x added to it.
    // It stays in force until popped, so push and pop must stay paired.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ui::text_wrapped(s, size, bold, colour);
    ImGui::PopTextWrapPos();
}

// ---- Ringtones ----

// True when the checkbox or the slider changed.
bool draw_ringtone_options(NorvoApp &app, float w)
{
    // The two side margins of 12 make up the 24 points taken off, so the panel spans the card's
    // content width w.
    Card panel(inner_panel_style(w - 24, {12, 10, 12, 10}));
    bool changed = false;
    const char *enable = "Activer la sonnerie lors des appels entrants";
    ImGui::PushFont(ui::font(13));
    // The box flips the configuration field directly; the return value is true only on the frame
    // of the click, and the caller does the saving.
    changed = ImGui::Checkbox(enable, &app.config.ringtone_enabled);
    ImGui::PopFont();
    ui::outline_hovered_item(ImGui::GetStyle().FrameRounding);
    ui::note_item(enable, ui::check_box_item(app.config.ringtone_enabled));
    gap(6);

    // Lowers the label by 3 points to line it up with the text inside the taller slider. SameLine
    // comes back to this lowered height, so the 3 points are taken off again before the slider is
    // drawn.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
    ui::text("Volume :", 12.5f, true, TEXT);
    ImGui::SameLine(0, 8);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 3);
    // A volume saved outside the range shows (and plays) at its nearest bound.
    app.config.ringtone_volume = std::clamp<std::uint8_t>(app.config.ringtone_volume, 10, 100);
    // The slider reads its bounds through untyped pointers as ImGuiDataType_U8, so these two must
    // keep the same 8-bit type as ringtone_volume. They also have to match the clamp above.
    const std::uint8_t low = 10;
    const std::uint8_t high = 100;
    ImGui::SetNextItemWidth(std::max(w - 145, 110.0f));
    // The volume follows the drag at once (a call ringing meanwhile uses it);
    // it is saved once, when the slider is let go, so that no step of a drag
    // writes the configuration to disk.
    ImGui::SliderScalar("##ringtone_volume", ImGuiDataType_U8, &app.config.ringtone_volume, &low, &high, "%u %%",
                        ImGuiSliderFlags_AlwaysClamp);
    // Asks about the last item submitted, so it must directly follow the slider. `changed` is kept
    // in the expression so that a click on the checkbox is not lost.
    changed = ImGui::IsItemDeactivatedAfterEdit() || changed;
    ui::outline_hovered_item(ImGui::GetStyle().FrameRounding);
    const std::string volume = std::to_string(app.config.ringtone_volume) + " %";
    ui::note_item("##ringtone_volume",
                  ui::slider_item(volume, "Volume de la sonnerie", low, high, app.config.ringtone_volume));
    return changed;
}

// One preset's row; true when clicked.
bool draw_preset_row(RingtonePreset preset, bool current, float w)
{
    // The id is built from the preset's number and not from its label, so rewording a label leaves
    // the row's identity as it was. The visible label is recorded as a second name for the same
    // item.
    const ChoiceRow row = choice_row("##ringtone" + std::to_string(static_cast<int>(preset)), w, 54, current);
    ui::note_item(preset.label());
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // Text and mark are cut 6 points before the right edge, a last limit should a fitted text
    // still run long.
    draw->PushClipRect(row.min, ImVec2(row.max.x - 6, row.max.y), true);
    // Everything in the row is placed from its middle: in the 54-point row that is 27, with the
    // label centred at 19 and the description at 37.
    const float middle = (row.min.y + row.max.y) / 2;
    const ImVec2 mark(row.min.x + 20, middle);
    draw->AddCircle(mark, 7.5f, current ? ACCENT : MUTED, 0, 1.8f);
    if (current)
        draw->AddCircleFilled(mark, 4.2f, ACCENT);
    // Names too long for a narrow window end with "…" rather than at the edge.
    const float room = row.max.x - 12 - (row.min.x + 38);
    // `room` runs from the text's left edge, 38 points in, to 12 points before the right edge: a
    // row 358 wide leaves 308 for each text.
    paint_text_left(draw, fit_text(preset.label(), 13, false, room), 13, false,
                    ImVec2(row.min.x + 38, middle - 8), TEXT);
    paint_text_left(draw, fit_text(preset.description(), 11, false, room), 11, false,
                    ImVec2(row.min.x + 38, middle + 10), MUTED);
    // The clip belongs to the window's draw list, so leaving it pushed would cut off everything
    // drawn after this row.
    draw->PopClipRect();
    return row.clicked;
}

// Plays whatever the configuration holds at that moment, so a newly picked preset must be stored
// there before the call.
void play_once(NorvoApp &app)
{
    app.ports.play_ringtone(app.config.ringtone, app.config.ringtone_volume, false);
}

// Changes from the options and from the preset rows gather in one flag, so a frame writes the
// configuration at most once. The two buttons at the bottom change no setting and come after the
// save.
void draw_ringtone_card(NorvoApp &app, float w)
{
    Card card(column_card_style(w));
    draw_heading(Icon::Bell, 18, ACCENT, "Sonneries du téléphone", 17.5f, TEXT);
    gap(4);
    wrapped("Choisissez la sonnerie jouée lors d'un appel entrant sur vos lignes.", 12.5f, false, MUTED, w);
    gap(12);

    bool changed = draw_ringtone_options(app, w);
    gap(12);
    for (std::size_t i = 0; i < RingtonePreset::ALL.size(); ++i) {
        if (i > 0)
            gap(6);
        const RingtonePreset preset = RingtonePreset::ALL[i];
        // A click on the preset already chosen counts as well: it plays the ringtone again and
        // saves.
        if (draw_preset_row(preset, app.config.ringtone == preset, w)) {
            app.config.ringtone = preset;
            changed = true;
            play_once(app);
        }
    }
    if (changed)
        save_config(app);

    gap(6);
    // The two shares add up to w - 10 and the gap supplies the other 10: for w = 358 the buttons
    // take 201.84 and 146.16 points.
    if (centered_icon_button(Icon::Play, "Écouter la sonnerie", 0.58f * (w - 10), 38, ACCENT, WHITE).clicked)
        play_once(app);
    ImGui::SameLine(0, 10);
    if (centered_icon_button(Icon::Pause, "Arrêter", 0.42f * (w - 10), 38, TEXT, WHITE).clicked)
        app.ports.stop_ringtone();
}

// ---- Start at login ----

// The autostart entry's presence is the setting: nothing of it is in the
// configuration file.
void draw_login_start_card(NorvoApp &app, float w)
{
    Card card(column_card_style(w));
    const char *label = "Démarrer Norvo Télécom à l'ouverture de session";
    // Asked anew on each frame into a local copy, which the checkbox then flips. If set_autostart
    // leaves the entry as it was, the next frame shows the old state again.
    bool enabled = autostart_enabled();
    ImGui::PushFont(ui::font(13));
    const bool changed = ImGui::Checkbox(label, &enabled);
    ImGui::PopFont();
    ui::outline_hovered_item(ImGui::GetStyle().FrameRounding);
    ui::note_item(label, ui::check_box_item(enabled));
    // The result replaces the stored message whether or not there is one, so an attempt that
    // returns none clears the error of an earlier one.
    if (changed)
        app.autostart_error = set_autostart(enabled);
    gap(4);
    wrapped("Le téléphone démarre discrètement dans la zone de notification (réduit s'il n'y en a pas).", 11.5f,
            false, MUTED, w);
    if (app.autostart_error) {
        gap(4);
        wrapped(*app.autostart_error, 11.5f, false, DANGER, w);
        ui::note_item(*app.autostart_error);
    }
}

// ---- Lines ----

struct StatusLine {
    // Holds the bare wording; draw_line_card puts the coloured dot in front of it.
    std::string text;
    ImU32 colour;
};

// The visitor needs a branch for each alternative of the state: adding one to the variant without
// a lambda here does not compile. A failure shows its own error text unchanged.
StatusLine status_line(const RegStatus &status)
{
    return std::visit(overloaded{
                          [](const RegStatus::Idle &) { return StatusLine{"Hors ligne", MUTED}; },
                          [](const RegStatus::Registering &) { return StatusLine{"Connexion en cours…", WARNING}; },
                          [](const RegStatus::Registered &) { return StatusLine{"Connectée (TLS + SRTP)", SUCCESS}; },
                          [](const RegStatus::Failed &f) { return StatusLine{f.err, DANGER}; },
                      },
                      status.state);
}

// A line that failed, or is still trying, can be sent to register again now
// (the engine re-registers every line).
bool can_reconnect(const RegStatus &status)
{
    return std::holds_alternative<RegStatus::Failed>(status.state) ||
           std::holds_alternative<RegStatus::Registering>(status.state);
}

void draw_line_card(NorvoApp &app, std::size_t i, float w)
{
    const SipAccount &line = app.config.accounts[i];
    const bool active = app.config.active_line == i;
    // The line in use stands out by fill and outline alone. The 24 points of side margin and the
    // content of w - 26 leave the frame 2 points narrower than the card's content.
    Card frame({.fill = active ? HOVER_BG : PAGE_BG,
                .outline = active ? ACCENT : BORDER,
                .rounding = 8.0f,
                .margin = {12, 8, 12, 8},
                .width = w - 26});
    // For the first account with user 101 and no display name this gives "LIGNE 1 — POSTE 101
    // (Principal)".
    const std::string title = "LIGNE " + std::to_string(i + 1) + " — POSTE " + line.user + " (" +
                              (line.display_name.empty() ? std::string("Principal") : line.display_name) + ")";
    fitted_text(title, 12.5f, true, TEXT, w - 26);
    ui::text(line.domain, 11, false, MUTED);
    // The index is held to the last status slot, so an account listed beyond MAX_LINES shows that
    // slot's status and nothing is read past it.
    const RegStatus &reg = app.reg_status[std::min<std::size_t>(i, MAX_LINES - 1)];
    const StatusLine status = status_line(reg);
    const std::string shown = "● " + status.text;
    wrapped(shown, 11.5f, true, status.colour, w - 26);
    // The index keeps the records apart when two lines show the same status.
    ui::note_item(shown + "##status" + std::to_string(i));
    if (can_reconnect(reg)) {
        gap(4);
        // The part after "##" is not displayed; it gives each line's button an id of its own. The
        // button stands first in the condition so that it is drawn even when no reregister
        // function is set, in which case a click does nothing.
        if (icon_button(Icon::Refresh, "Reconnecter##reconnect" + std::to_string(i), 150, 28, WHITE, ACCENT,
                        ACCENT)
                .clicked &&
            app.ports.reregister)
            app.ports.reregister();
    }
}

void draw_add_line_panel(NorvoApp &app, float w)
{
    const std::string n = std::to_string(app.config.accounts.size() + 1);
    Card panel(inner_panel_style(w - 26, {12, 10, 12, 10}));
    const std::string caption = "AJOUTER UNE LIGNE SUPPLÉMENTAIRE (LIGNE " + n + ")";
    ui::text(caption, 11, true, ACCENT_PRESSED);
    ui::note_item(caption);
    gap(4);
    input_text("##extra_line_input", app.extra_line_input, "Lien d'approvisionnement de la 2e ligne…", w - 26, 0,
               caption);
    gap(6);
    // The link is fetched off the window's thread; the button waits for it.
    const bool fetching = app.tasks.provisioning.running();
    // `fetching` is read once for the frame, so the greyed state and the button's text agree even
    // if the click itself starts the fetch.
    ImGui::BeginDisabled(fetching);
    if (centered_icon_button(Icon::Plus, fetching ? "Connexion…" : "Activer la Ligne " + n, w - 26, 34, ACCENT, WHITE)
            .clicked)
        add_extra_line(app);
    ImGui::EndDisabled();
    if (app.provision_error) {
        gap(4);
        wrapped(*app.provision_error, 11.5f, false, DANGER, w - 26);
        ui::note_item(*app.provision_error);
    }
}

// ---- Devices ----

std::string device_shown(const std::string &id, const std::vector<AudioDevice> &devices)
{
    // An empty id stands for the system's default device. An id that is not in the list gives the
    // unplugged text, but the saved choice is left alone, so the name shows again once the device
    // is listed.
    if (id.empty())
        return std::string(SYSTEM_DEFAULT);
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice &d) { return d.id == id; });
    return it != devices.end() ? it->name : std::string(UNPLUGGED);
}

// True when the user picked an entry.
bool draw_device_combo(const char *combo_id, std::string &chosen, const std::vector<AudioDevice> &devices, float width)
{
    // Worked out before the list is drawn, so a pick made in this frame shows in the closed combo
    // from the next one.
    const std::string shown = device_shown(chosen, devices);
    const std::string id = std::string("##") + combo_id;
    ImGui::SetNextItemWidth(width);
    bool changed = false;
    if (ImGui::BeginCombo(id.c_str(), shown.c_str())) {
        // Both combos have this entry, so the combo's id is appended to tell them apart, as in
        // "Par défaut du système##nv_audio_out".
        const std::string system = std::string(SYSTEM_DEFAULT) + id;
        if (ImGui::Selectable(system.c_str(), chosen.empty())) {
            chosen.clear();
            changed = true;
        }
        ui::note_item(system, ui::list_item(chosen.empty()));
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // Devices may share a name; the index keeps their ids distinct, as in
            // "Casque##nv_audio_in0" and "Casque##nv_audio_in1".
            const std::string entry = devices[i].name + id + std::to_string(i);
            if (ImGui::Selectable(entry.c_str(), chosen == devices[i].id)) {
                chosen = devices[i].id;
                changed = true;
            }
            ui::note_item(entry, ui::list_item(chosen == devices[i].id));
        }
        // Belongs inside the branch: ImGui allows EndCombo only when BeginCombo returned true.
        ImGui::EndCombo();
    } else {
        // Open, the last item is the list; closed, it is the combo itself.
        ui::outline_hovered_item(ImGui::GetStyle().FrameRounding);
        // Recorded twice: under an id that stays the same, and under the text now shown.
        ui::note_item(id);
        ui::note_item(shown + id);
    }
    return changed;
}

void draw_devices_panel(NorvoApp &app, float w)
{
    // Both flags outlive the panel's block, so the devices are refreshed or applied only after the
    // panel is finished. By then a pick is already in app.config. When both flags are set, the
    // refresh alone is started.
    bool changed = false;
    bool refresh = false;
    {
        Card panel(inner_panel_style(w - 26, {12, 10, 12, 10}));
        ui::text("HAUT-PARLEUR ET MICRO DES APPELS", 10.5f, true, MUTED);
        gap(6);
        ui::text("Son des appels (haut-parleur, casque, AirPods…)", 12.5f, true, TEXT);
        changed = draw_device_combo("nv_audio_out", app.config.audio_output, app.output_devices, w - 26) || changed;
        gap(8);
        ui::text("Micro (casque, webcam, micro de l'ordinateur…)", 12.5f, true, TEXT);
        // The combo is called before `changed` is tested. The other way round, a pick in the first
        // combo would skip drawing this one for a frame.
        changed = draw_device_combo("nv_audio_in", app.config.audio_input, app.input_devices, w - 26) || changed;
        gap(8);
        const bool listing = app.tasks.devices.running();
        ImGui::BeginDisabled(listing);
        refresh = icon_button(Icon::Refresh, listing ? "Actualisation…" : "Actualiser la liste", 180, 30, WHITE, TEXT,
                              BORDER)
                      .clicked;
        ImGui::EndDisabled();
        gap(8);
        const char *processing = "Réduction de l'écho et du bruit";
        ImGui::PushFont(ui::font(13));
        // This switch lives in the application state and not in app.config. It is applied on its
        // own, without going through `changed`, so flipping it does not apply the devices again.
        const bool processing_changed = ImGui::Checkbox(processing, &app.echo_noise_reduction);
        ImGui::PopFont();
        ui::outline_hovered_item(ImGui::GetStyle().FrameRounding);
        ui::note_item(processing, ui::check_box_item(app.echo_noise_reduction));
        if (processing_changed)
            apply_audio_processing(app);
        gap(4);
        wrapped("S'applique aux prochains appels. Si l'appareil choisi est débranché, celui par défaut du système "
                "est utilisé. La sonnerie joue sur le haut-parleur par défaut du système.",
                11.5f, false, MUTED, w - 26);
    }
    // A refresh applies the devices once the lists arrive (take_background_results).
    if (refresh)
        refresh_audio_devices(app);
    else if (changed)
        apply_audio_devices(app);
}

void draw_lines_card(NorvoApp &app, float w)
{
    Card card(column_card_style(w));
    draw_heading(Icon::Sliders, 18, ACCENT, "Lignes SIP (Double ligne) & Audio", 17.5f, TEXT);
    gap(4);
    wrapped("Gérez vos lignes enregistrées simultanément et ajoutez une 2e ligne.", 12.5f, false, MUTED, w);
    gap(10);

    for (std::size_t i = 0; i < app.config.accounts.size(); ++i) {
        if (i > 0)
            gap(6);
        draw_line_card(app, i, w);
    }
    if (!app.config.accounts.empty())
        gap(8);
    // The account count is read after the lines are drawn, and the panel appears only while a slot
    // is free.
    if (app.config.accounts.size() < MAX_LINES) {
        draw_add_line_panel(app, w);
    } else {
        // No panel with every slot taken: say why instead.
        ui::text(LINE_LIMIT_TEXT, 11.5f, false, MUTED);
        ui::note_item(LINE_LIMIT_TEXT);
    }
    gap(8);

    draw_devices_panel(app, w);
    gap(8);

    {
        // The braces end this card before the gap and the button, which belong to the outer card.
        Card summary(inner_panel_style(w - 24, {12, 8, 12, 8}));
        ui::text("AUDIO & CHIFFREMENT", 10.5f, true, MUTED);
        const std::string stack = "Pilote PulseAudio · G.722 HD · SRTP (" + app.media_info + ")";
        wrapped(stack, 12, true, TEXT, w - 24);
        ui::note_item(stack);
    }
    gap(10);

    // Comes after this card's last look at the accounts, so emptying the list here cannot upset
    // the loop that draws them. The ringtone is stopped first.
    if (centered_icon_button(Icon::Close, "Déconnecter toutes les lignes", w, 38, DANGER, WHITE).clicked) {
        app.ports.stop_ringtone();
        disconnect_all_accounts(app);
    }
}

}  // namespace

void draw_settings_screen(NorvoApp &app)
{
    const float column = (ImGui::GetContentRegionAvail().x - COLUMN_GAP) / 2;
    // The 42 points cover the card's two 20-point margins and 2 to spare. With 814 points
    // available, each column gets 400 and w is 358. Below a column of 302 the floor of 260 holds,
    // and the cards grow wider than their column.
    const float w = std::max(column - 42, 260.0f);

    // Each column is one group, so that SameLine sets the second beside the whole first column.
    // Without the groups it would start beside the last card on the left.
    ImGui::BeginGroup();
    draw_ringtone_card(app, w);
    gap(14);
    draw_login_start_card(app, w);
    ImGui::EndGroup();
    ImGui::SameLine(0, COLUMN_GAP);
    ImGui::BeginGroup();
    draw_lines_card(app, w);
    ImGui::EndGroup();
}

}  // namespace norvo
