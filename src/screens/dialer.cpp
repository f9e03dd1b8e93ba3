// The dialer workspace, the home screen while no call exists: the keypad card on
// the left; the team's presence and the last calls on the right. Every call
// button ends in place_call with a copy of a number; the keys only edit the text.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "common/text.h"
#include "icons.h"
#include "provisioning/provisioning.h"
#include "screens/call_workspace_parts.h"
#include "screens/keyboard.h"
#include "screens/screen_parts.h"
#include "screens/screens.h"
#include "screens/shortcuts.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// The card's outer width, both margins included. KEYPAD_CONTENT, the number row and the key widths
// all follow from it, so changing it resizes the whole card.
constexpr float KEYPAD_COLUMN = 346.0f;
constexpr float COLUMN_GAP = 16.0f;
constexpr float KEYPAD_MARGIN = 18.0f;
constexpr float KEYPAD_CONTENT = KEYPAD_COLUMN - 2 * KEYPAD_MARGIN;  // 310
constexpr float SIDE_MARGIN = 16.0f;
constexpr float KEY_SPACING = 8.0f;
constexpr float KEY_HEIGHT = 52.0f;

// `main` is painted large, appended to the number when the key is clicked, and its first character
// picks the tone, so it must stay one character long for text and tone to agree. `sub` is only
// painted: clicking the "0" key enters "0", not "+".
struct DialKey {
    const char *main;
    const char *sub;
};

// Rows from top to bottom, in the order draw_keypad walks them.
constexpr std::array<std::array<DialKey, 3>, 4> DIAL_KEYS{{
    {{{"1", "BV *97"}, {"2", "ABC"}, {"3", "DEF"}}},
    {{{"4", "GHI"}, {"5", "JKL"}, {"6", "MNO"}}},
    {{{"7", "PQRS"}, {"8", "TUV"}, {"9", "WXYZ"}}},
    {{{"*", "TOUCHE"}, {"0", "+"}, {"#", "DIÈSE"}}},
}};

// active_line counts from zero while the user sees lines from one: 0 gives "1".
std::string line_number(const NorvoApp &app)
{
    return std::to_string(app.config.active_line + 1);
}

// Paints `s` centred on `centre` at a text size, without taking layout space.
void paint_centred_text(ImDrawList *draw, std::string_view s, float size, ImVec2 centre, ImU32 colour)
{
    // With fonts loaded, the text is measured and drawn at the chosen font's own size; with none,
    // at the requested size. Both calls take the same `drawn` and the same converted string,
    // otherwise the text would sit off centre.
    ImFont *f = ui::font(size);
    const float drawn = ui::data().fonts.empty() ? size : f->FontSize;
    const std::string shown = ui::drawable(s);
    const ImVec2 extent = f->CalcTextSizeA(drawn, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
    draw->AddText(f, drawn, ImVec2(centre.x - extent.x / 2, centre.y - extent.y / 2), colour, shown.data(),
                  shown.data() + shown.size());
}

// Places the next item `offset` points right of the content's left edge.
void indent_to(float left, float offset)
{
    ImGui::SetCursorPosX(left + std::max(0.0f, offset));
}

// A card header: a 15-point icon in the accent colour, then a bold caption.
void card_header(Icon icon, std::string_view caption)
{
    icon_widget(icon, 15, ACCENT);
    ImGui::SameLine(0, 8);
    // Moves the 12-point caption down by 1.5 so that it sits level with the middle of the 15-point
    // icon.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (15.0f - 12.0f) / 2);
    fitted_text(caption, 12, true, MUTED);
}

// "COMPOSER SUR LIGNE 2 (POSTE 102)", or the generic caption with no line.
std::string dialer_caption(const NorvoApp &app)
{
    const auto &accounts = app.config.accounts;
    if (accounts.empty())
        return "COMPOSER UN NUMÉRO OU UN POSTE";
    // The clamp keeps the index inside the list if active_line is past its end. It relies on the
    // return above: with no account, size() - 1 would wrap around to a huge value.
    const std::size_t index = static_cast<std::size_t>(
        std::min<std::uint64_t>(app.config.active_line, accounts.size() - 1));
    return "COMPOSER SUR LIGNE " + line_number(app) + " (POSTE " + accounts[index].user + ")";
}

// Removes the last character of a UTF-8 text, all of its bytes.
void erase_last_character(std::string &text)
{
    // Continuation bytes have the form 10xxxxxx, so they are dropped until the lead byte is at the
    // end, and that one goes last. "é" is C3 A9: the loop removes A9, the final pop removes C3. An
    // ASCII character skips the loop, and an empty text is left alone.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

}  // namespace

// The number field and its erase key share one line: the field takes 310 - 48 = 262, then come 8
// of spacing and 40 for the key, which fills KEYPAD_CONTENT exactly. Change one of these numbers
// and the others must follow.
static void draw_number_row(NorvoApp &app)
{
    constexpr float field_padding_x = 10;
    constexpr float field_padding_y = 8;
    ImGui::PushFont(ui::font(20));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(field_padding_x, field_padding_y));
    // EnterReturnsTrue makes the result mean "Enter was pressed", not "the text changed", so
    // typing alone never places a call.
    const bool entered = input_text("##dial_input", app.dial_input, "418 555-0199 ou 102", KEYPAD_CONTENT - 48,
                                    ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    shortcut_tooltip(shortcut_hint(ShortcutAction::FocusNumber));
    if (entered)
        place_call(app, std::string(app.dial_input));

    // The erase key.
    ImGui::SameLine(0, 8);
    // The button itself paints nothing: it reserves the area and reports the click, and the
    // background, outline and icon are then drawn over its rectangle.
    const bool erase = ImGui::InvisibleButton("##effacer", ImVec2(40, 38));
    ui::note_item("##effacer", ui::named_item("Effacer"));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, PAGE_BG, 8.0f);
    // Pulled in by half a point on each side so the stroke stays within the button's rectangle.
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), BORDER, 8.0f, 0, 1.0f);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    paint_icon(draw, ImVec2(centre.x - 9, centre.y - 9), ImVec2(centre.x + 9, centre.y + 9), Icon::Clear, TEXT);
    if (erase)
        erase_last_character(app.dial_input);
}

// One key of the dialling keypad; true when clicked.
static bool draw_dial_key(const DialKey &key, float width)
{
    // The "##clavier" suffix keeps the key's id apart from other widgets labelled with the same
    // character.
    const std::string id = std::string(key.main) + "##clavier";
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(width, KEY_HEIGHT));
    ui::note_item(id);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, hovered ? HOVER_BG : PAGE_BG, 10.0f);
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), hovered ? ACCENT : BORDER,
                  10.0f, 0, 1.0f);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    // The two texts share the key's height of 52: the centre is at 26, so the main character is
    // centred at 19 and the small caption at 38.
    paint_centred_text(draw, key.main, 20, ImVec2(centre.x, centre.y - 7), TEXT);
    paint_centred_text(draw, key.sub, 10, ImVec2(centre.x, centre.y + 12), MUTED);
    return clicked;
}

static void draw_keypad(NorvoApp &app)
{
    // Three keys and two gaps fill the content width: (310 - 16) / 3 = 98. Rounding down keeps a
    // row from growing wider than the card if the constants stop dividing evenly.
    const float width = std::floor((KEYPAD_CONTENT - 2 * KEY_SPACING) / 3);
    for (const auto &row : DIAL_KEYS) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                ImGui::SameLine(0, KEY_SPACING);
            if (draw_dial_key(row[i], width)) {
                app.dial_input += row[i].main;
                // The tone port is optional, so it is tested before use; the character is entered
                // either way.
                if (app.ports.play_dtmf)
                    app.ports.play_dtmf(row[i].main[0]);
            }
        }
        gap(KEY_SPACING);
    }
}

// Order matters here: the number row may edit the text, so the cleaned form is computed after it
// and matches what was just typed. Clicks on the keypad come later, so their effect on the notice
// shows on the next frame.
static void draw_keypad_card(NorvoApp &app)
{
    Card card({.fill = WHITE,
               .outline = BORDER,
               .rounding = 12.0f,
               .margin = {KEYPAD_MARGIN, KEYPAD_MARGIN, KEYPAD_MARGIN, KEYPAD_MARGIN},
               .width = KEYPAD_CONTENT});
    const float left = ImGui::GetCursorPosX();

    const std::string caption = dialer_caption(app);
    // A caption wider than the card gives a negative offset, which indent_to turns into 0, so the
    // text starts at the left edge.
    indent_to(left, (KEYPAD_CONTENT - ui::text_width(caption, 11.5f, true)) / 2);
    ui::text(caption, 11.5f, true, ACCENT_PRESSED);
    ui::note_item(caption);
    gap(8);

    draw_number_row(app);
    // Three outcomes: text that cleaning leaves unchanged shows nothing, text that it alters shows
    // the result, and text that it empties shows the error. A blank field falls through both tests
    // and shows nothing either.
    const std::string cleaned = clean_dialed_number(app.dial_input);
    if (!cleaned.empty() && cleaned != app.dial_input) {
        gap(2);
        const std::string line = "Numéro nettoyé : " + cleaned;
        ui::text(line, 11.5f, false, ACCENT_PRESSED);
        ui::note_item(line);
    } else if (cleaned.empty() && !trim(app.dial_input).empty()) {
        // Typed text with nothing to dial: say so rather than ignore the call button.
        gap(2);
        ui::text(INVALID_NUMBER_TEXT, 11.5f, false, DANGER);
        ui::note_item(INVALID_NUMBER_TEXT);
    }
    gap(10);

    draw_keypad(app);
    gap(4);

    const std::string label = "Appeler (Ligne " + line_number(app) + ")";
    // The text goes out as typed; `cleaned` serves only for the notice above.
    if (centered_icon_button(Icon::Phone, label, KEYPAD_CONTENT, 46, ACCENT, WHITE).clicked)
        place_call(app, std::string(app.dial_input));
}

// One contact's frame with its live lamp; true when its button was clicked.
static bool draw_contact(const BlfContact &contact, const LampLook &look, ContactAction action, float width)
{
    // `width` includes the frame's left and right margins of 12, whereas Card takes the width
    // inside them.
    const float inner = width - 24;
    Card frame({.fill = PAGE_BG, .outline = BORDER, .rounding = 8.0f, .margin = {12, 8, 12, 8}, .width = inner});
    const ImVec2 origin = ImGui::GetCursorPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The height of the two text lines is worked out before drawing so that lamp, text and button
    // can each be centred in the row. With a spacing of 4 the column is 29, so the 30-point button
    // sets the row height.
    const float column_height = 13.5f + spacing + 11.5f;
    const float row_height = std::max(column_height, 30.0f);

    place_at(origin, 0, (row_height - 10) / 2);
    // Reserves the lamp's place whether or not it is lit, so a blinking lamp never shifts the
    // text, and gives note_item an item to attach the spoken state to.
    ImGui::Dummy(ImVec2(10, 10));
    // The lamp's state in words, for a screen reader.
    const std::string lamp = "Présence du poste " + contact.ext + " : " + look.text;
    ui::note_item("##presence" + contact.ext, ui::named_item(lamp, ui::ItemRole::StaticText));
    const ImVec2 dot = ImGui::GetItemRectMin();
    // A steady lamp is painted on every frame; a blinking one only while blink_lit says so for the
    // current time.
    if (!look.blinking || blink_lit(ImGui::GetTime()))
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + 5, dot.y + 5), 4.5f, look.colour);

    // Long names are cut with "…" so the call button stays inside the frame.
    const float text_room = std::max(40.0f, inner - 98 - 8 - 18);
    const std::string title = fit_text(contact.name + "  (Poste " + contact.ext + ")", 13.5f, true, text_room);
    const std::string detail = fit_text(contact.role + " · " + look.text, 11.5f, false, text_room);
    place_at(origin, 18, (row_height - column_height) / 2);
    ImGui::BeginGroup();
    ui::text(title, 13.5f, true, TEXT);
    ui::text(detail, 11.5f, false, MUTED);
    ImGui::EndGroup();
    ui::note_item(detail);

    place_at(origin, inner - 98, (row_height - 30) / 2);
    // Only the part before "##" is displayed; the extension after it tells apart buttons that
    // carry the same action label.
    const std::string label = std::string(contact_action_label(action)) + "##" + contact.ext;
    const Icon icon = action == ContactAction::Transfer ? Icon::Transfer : Icon::Phone;
    const bool clicked = icon_button(icon, label, 98, 30, ACCENT, WHITE).clicked;
    end_row(origin, inner, row_height);
    return clicked;
}

static void draw_presence_card(NorvoApp &app, float content)
{
    Card card({.fill = WHITE,
               .outline = BORDER,
               .rounding = 12.0f,
               .margin = {SIDE_MARGIN, SIDE_MARGIN, SIDE_MARGIN, SIDE_MARGIN},
               .width = content});
    card_header(Icon::Contact, "PRÉSENCE BLF DE L'ÉQUIPE (PBX NORVO)");
    gap(10);
    // The click is remembered and acted on after the loop, so that nothing act_on_contact does can
    // disturb the list while it is being walked. The action is stored as well, so the one carried
    // out is the one the button displayed.
    std::optional<std::pair<std::size_t, ContactAction>> chosen;
    const auto &contacts = app.config.contacts;
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        if (i > 0)
            gap(6);
        // The index scopes the widget ids, so two contacts with the same extension still get
        // separate buttons.
        ImGui::PushID(static_cast<int>(i));
        const ContactAction action = contact_action(app, contacts[i]);
        if (draw_contact(contacts[i], lamp_look(lamp_of(app.presence, contacts[i].ext), contacts[i]), action, content))
            chosen = {i, action};
        ImGui::PopID();
    }
    if (chosen) {
        // A copy, so the contact stays valid even if the action changes the configuration it came
        // from.
        const BlfContact contact = contacts[chosen->first];
        act_on_contact(app, contact, chosen->second);
    }
}

// One recent call; true when "Rappeler" was clicked.
static bool draw_recent_call(const CallHistoryEntry &entry, std::size_t index, float width)
{
    constexpr float row_height = 32;
    const ImVec2 origin = ImGui::GetCursorPos();
    place_at(origin, 0, (row_height - 13) / 2);
    ui::text(entry.peer, 13, true, TEXT);
    const float peer_width = ui::text_width(entry.peer, 13, true);
    const std::string details = "· " + entry.direction + " · " + entry.timestamp + " (" +
                                std::to_string(entry.duration_secs) + " s)";
    place_at(origin, peer_width + 8, (row_height - 11.5f) / 2);
    ui::text(details, 11.5f, false, MUTED);
    const float text_end = peer_width + 8 + ui::text_width(details, 11.5f, false);

    // The button sits at the right edge unless the text reaches it. With a width of 400 it starts
    // at 292; if the text ends at 320 it moves to 328 rather than cover the text.
    place_at(origin, std::max(text_end + 8, width - 108), 0);
    // The index makes the id unique, since the same peer may appear in several rows.
    const bool clicked =
        icon_button(Icon::Phone, "Rappeler##" + std::to_string(index), 108, row_height, ACCENT, WHITE).clicked;
    end_row(origin, width, row_height);
    return clicked;
}

static void draw_recent_card(NorvoApp &app, float content)
{
    Card card({.fill = WHITE,
               .outline = BORDER,
               .rounding = 12.0f,
               .margin = {SIDE_MARGIN, SIDE_MARGIN, SIDE_MARGIN, SIDE_MARGIN},
               .width = content});
    card_header(Icon::History, "DERNIERS APPELS");
    gap(8);
    const auto &history = app.config.history;
    if (history.empty()) {
        ui::text("Aucun appel récent sur ce poste.", 12.5f, false, MUTED);
        ui::note_item("Aucun appel récent sur ce poste.");
        return;
    }
    std::optional<std::size_t> chosen;
    // At most the first three entries, in the order the history stores them; the min also covers a
    // shorter history.
    for (std::size_t i = 0; i < std::min<std::size_t>(history.size(), 3); ++i) {
        if (draw_recent_call(history[i], i, content))
            chosen = i;
        gap(3);
    }
    // Calling only after the loop keeps the history untouched while its rows are being read. The
    // number also replaces the field's text, so the dialer shows what is being called.
    if (chosen) {
        app.dial_input = number_to_call_back(history[*chosen].peer);
        place_call(app, std::string(app.dial_input));
    }
}

// Keys typed while no field has the keyboard: the dialling characters go into
// the number (with their tone, as on the keypad), Backspace erases one character,
// Enter calls the number.
static void take_dialer_keys(NorvoApp &app)
{
    // '+' is accepted in a number but has no DTMF tone, so it is added silently.
    for (const char key : typed_among("0123456789*#+")) {
        app.dial_input += key;
        if (app.ports.play_dtmf && key != '+')
            app.ports.play_dtmf(key);
    }
    // key_pressed counts auto-repeat, so holding Backspace keeps erasing.
    if (key_pressed(ImGuiKey_Backspace))
        erase_last_character(app.dial_input);
    // Handled last, so characters typed in the same frame as Enter are part of the number called.
    if (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter))
        place_call(app, std::string(app.dial_input));
}

void draw_dialer_screen(NorvoApp &app)
{
    // Must be read before the widgets are drawn. Enter in the number field places the call from
    // draw_number_row and releases the keyboard; read afterwards, this would be true and
    // take_dialer_keys could handle the same Enter again.
    const bool keys_are_ours = keyboard_free();
    const float avail = ImGui::GetContentRegionAvail().x;
    // The keypad keeps its width; the right column takes what is left, so at
    // the window's minimum size its cards narrow (names cut with "…") rather
    // than run past the window's edge.
    const float right_column = std::max(avail - KEYPAD_COLUMN - COLUMN_GAP, 200.0f);
    const float right_content = right_column - 34;

    // Each column is a group, so SameLine places the right one beside the whole keypad card
    // instead of beside its last item.
    ImGui::BeginGroup();
    draw_keypad_card(app);
    ImGui::EndGroup();

    ImGui::SameLine(0, COLUMN_GAP);
    ImGui::BeginGroup();
    draw_presence_card(app, right_content);
    gap(12);
    draw_recent_card(app, right_content);
    ImGui::EndGroup();

    if (keys_are_ours)
        take_dialer_keys(app);
}

}  // namespace norvo
