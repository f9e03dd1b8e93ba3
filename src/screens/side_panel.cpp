// The dark navigation panel: logo, the six screens, the lines with their
// registration dots, and do-not-disturb.
#include <algorithm>
#include <array>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "icons.h"
#include "screens/screens.h"
#include "screens/shortcuts.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// Draws the panel from top to bottom each frame: the logo, the list of screens, then a box that
// holds the line rows and the do-not-disturb button. Choosing a screen writes app.screen, choosing
// a line goes through select_active_line, and the button flips app.calls.dnd. The box height is
// worked out before its rows are drawn, so the spacing used in drawing has to match that sum.
struct NavEntry {
    Screen screen;
    Icon icon;
    const char *label;
};

// Rows are drawn in this order. Reordering them leaves the shortcuts alone, since those follow
// from the Screen value and not from the position here.
constexpr std::array<NavEntry, 6> NAVIGATION{{
    {Screen::Dialer, Icon::Keypad, "Clavier & Appel"},
    {Screen::History, Icon::History, "Historique & Rec"},
    {Screen::Contacts, Icon::Contact, "Contacts & BLF"},
    {Screen::Voicemail, Icon::Voicemail, "Boîte vocale (*97)"},
    {Screen::Sms, Icon::Message, "SMS d'entreprise"},
    {Screen::Settings, Icon::Sliders, "Paramètres & Sonneries"},
}};

constexpr ImU32 PANEL_TEXT = rgb(203, 213, 225);
constexpr ImU32 LINE_TEXT = rgb(148, 163, 184);
constexpr float LINE_TEXT_SIZE = 11.5f;
constexpr float BOX_MARGIN = 12.0f;
constexpr float DND_HEIGHT = 30.0f;
constexpr float ROW_SPACING = 4.0f;

}  // namespace

// The index counts from 0 and the label from 1: index 0 with user 101 gives "Ligne 1 · Poste 101",
// or "L1 · 101 (Bureau)" when the display name is "Bureau".
std::string line_row_label(const SipAccount &line, std::size_t i)
{
    if (!line.display_name.empty())
        return "L" + std::to_string(i + 1) + " · " + line.user + " (" + line.display_name + ")";
    return "Ligne " + std::to_string(i + 1) + " · Poste " + line.user;
}

static void draw_line_row(NorvoApp &app, std::size_t i, float row_height, float width)
{
    const SipAccount &line = app.config.accounts[i];
    // Accounts past MAX_LINES share the last status slot, which keeps the index below MAX_LINES.
    const RegStatus &status = app.reg_status[std::min(i, MAX_LINES - 1)];

    // 8 × 8 cell holding the dot, vertically centred on the row.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Dummy reserves the dot's cell and moves the cursor, hence the position read beforehand.
    ImGui::Dummy(ImVec2(8, row_height));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(row.x + 4, row.y + row_height / 2), 4.0f,
                                                reg_status_colour(status));
    ImGui::SameLine();

    const bool active = app.config.active_line == i;
    const std::string label = line_row_label(line, i);
    const std::string id = label + "##line" + std::to_string(i);
    ImGui::PushFont(ui::font(LINE_TEXT_SIZE));
    ImGui::PushStyleColor(ImGuiCol_Text, active ? WHITE : LINE_TEXT);
    // The label gets what the dot and the gap leave: of 194 points, 194 - 8 - 6 = 180.
    const bool clicked = ImGui::Selectable(ui::drawable(id).c_str(), active, 0,
                                             ImVec2(width - 8 - ImGui::GetStyle().ItemSpacing.x, row_height));
    ui::note_item(id, ui::list_item(active));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (clicked)
        select_active_line(app, i);
}

static void draw_lines_box(NorvoApp &app)
{
    const std::size_t rows = app.config.accounts.size();
    ImGui::PushFont(ui::font(LINE_TEXT_SIZE));
    const float row_height = std::max(8.0f, ImGui::GetTextLineHeight());
    ImGui::PopFont();
    // Two rows of 12 points give 24 + 4 + 6 + 30 = 64, and 88 with the margins. With no rows only
    // the button's 30 counts, and the test keeps the unsigned rows - 1 from wrapping.
    const float content = static_cast<float>(rows) * row_height +
                          static_cast<float>(rows > 0 ? rows - 1 : 0) * ROW_SPACING + (rows > 0 ? 6.0f : 0.0f) +
                          DND_HEIGHT;
    const float box_height = content + 2 * BOX_MARGIN;

    // The box stands at the bottom of the panel.
    const float bottom = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y;
    // In a window too short for everything, the box follows the screen list instead of being drawn
    // over it.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), bottom - box_height));

    Card box({.fill = rgb(36, 46, 66),
              .outline = rgb(51, 65, 85),
              .outline_width = 1.0f,
              .rounding = 10.0f,
              .margin = {BOX_MARGIN, BOX_MARGIN, BOX_MARGIN, BOX_MARGIN},
              .min_width = 194.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ROW_SPACING));
    {
        const ui::ListScope lines("Lignes");
        for (std::size_t i = 0; i < rows; ++i)
            draw_line_row(app, i, row_height, box.inner_width());
    }
    ImGui::PopStyleVar();
    // Swaps the spacing left after the last row for the 6 points counted in the height.
    if (rows > 0)
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ROW_SPACING + 6.0f);

    // Copied before the click, so the button takes its new look on the next frame.
    const bool dnd = app.calls.dnd;
    const Response r = icon_button(dnd ? Icon::BellOff : Icon::Bell,
                                   dnd ? "Ne pas déranger (Actif)" : "Statut : Disponible", 194, DND_HEIGHT,
                                   dnd ? DANGER : rgb(51, 65, 85), WHITE);
    if (r.clicked) {
        app.calls.dnd = !app.calls.dnd;
        // DND_ACTIVE mirrors the flag, so the two must change together.
        DND_ACTIVE.store(app.calls.dnd);
    }
}

void draw_side_panel(NorvoApp &app)
{
    ImGui::Image(app.logo_dark.id, ImVec2(LOGO_DARK_SIZE.width, LOGO_DARK_SIZE.height));
    gap(16);
    // The screens are a list whose selected item is the screen shown.
    {
        const ui::ListScope screens("Écrans");
        for (const NavEntry &entry : NAVIGATION) {
            const bool current = app.screen == entry.screen;
            ImGui::PushID(static_cast<int>(entry.screen));
            const Response r = icon_button(entry.icon, entry.label, 218, 38, current ? ACCENT : TRANSPARENT,
                                           current ? WHITE : PANEL_TEXT);
            ui::note_item(entry.label, ui::list_item(current));
            ImGui::PopID();
            if (r.clicked)
                app.screen = entry.screen;
            // Relies on Screen values running from 0 in the order of Screen1 to Screen6: value 2
            // gives Screen3. The tooltip applies to the last item, so the call must stay after the
            // button and before anything else is drawn.
            shortcut_tooltip(shortcut_hint(static_cast<ShortcutAction>(static_cast<int>(ShortcutAction::Screen1) +
                                                                       static_cast<int>(entry.screen))));
            gap(4);
        }
    }
    draw_lines_box(app);
}

}  // namespace norvo
