// The bar at the top of the central area: one button per line, the shortcut to
// line management, the security badge and the voicemail button.
#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "icons.h"
#include "screens/screens.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

constexpr std::string_view BADGE_TEXT = "TLS 5061 · SRTP · G.722 HD";
constexpr float BADGE_TEXT_SIZE = 11.5f;
constexpr float BAR_HEIGHT = 32.0f;

}  // namespace

// The "+ Ajouter Ligne 2" button: a plain button in the accent's light tint.
static bool add_line_button()
{
    ImGui::PushFont(ui::font(12.0f, true));
    ImGui::PushStyleColor(ImGuiCol_Text, ACCENT_PRESSED);
    ImGui::PushStyleColor(ImGuiCol_Button, HOVER_BG);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, HOVER_BG);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ACCENT);
    ImGui::PushStyleColor(ImGuiCol_Border, ACCENT);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const char *label = "+ Ajouter Ligne 2";
    const ImVec2 text = ImGui::CalcTextSize(label);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const bool clicked = ImGui::Button(label, ImVec2(std::max(118.0f, text.x + 2 * pad.x), BAR_HEIGHT));
    ui::note_item(label);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    ImGui::PopFont();
    return clicked;
}

static float badge_width()
{
    return 10 + 13 + ImGui::GetStyle().ItemSpacing.x + ui::text_width(BADGE_TEXT, BADGE_TEXT_SIZE, true) + 10;
}

static void draw_badge(float height)
{
    // Vertically centred on the row.
    const float box_height = 5 + std::max(13.0f, ui::font(BADGE_TEXT_SIZE, true)->FontSize) + 5;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (height - box_height) / 2);
    Card badge({.fill = HOVER_BG, .rounding = 6.0f, .margin = {10, 5, 10, 5}});
    icon_widget(Icon::Lock, 13, ACCENT_PRESSED);
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                         (13.0f - ui::font(BADGE_TEXT_SIZE, true)->FontSize) / 2);
    ui::text(BADGE_TEXT, BADGE_TEXT_SIZE, true, ACCENT_PRESSED);
}

void draw_top_bar(NorvoApp &app)
{
    Card bar({.fill = WHITE,
              .outline = BORDER,
              .outline_width = 1.0f,
              .rounding = 10.0f,
              .margin = {16, 10, 16, 10}});
    const float left = ImGui::GetCursorPosX();
    const float top = ImGui::GetCursorPosY();
    const float right = left + bar.inner_width();

    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < app.config.accounts.size(); ++i) {
        const bool active = app.config.active_line == i;
        const std::string label = "Ligne " + std::to_string(i + 1) + " · Poste " + app.config.accounts[i].user;
        ImGui::PushID(static_cast<int>(i));
        const Response r = icon_button(Icon::Phone, label, 152, BAR_HEIGHT, active ? ACCENT : PAGE_BG,
                                       active ? WHITE : TEXT, active ? std::nullopt : std::optional<ImU32>(BORDER));
        ImGui::PopID();
        if (r.clicked)
            chosen = i;
        ImGui::SameLine(0, 4);
    }
    if (chosen)
        select_active_line(app, *chosen);
    if (app.config.accounts.size() < 2) {
        if (add_line_button())
            app.screen = Screen::Settings;
        ImGui::SameLine();
    }

    // Right part, from the right edge leftwards.
    const float voicemail_x = right - 148;
    const float badge_x = voicemail_x - 8 - badge_width();
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), badge_x), top));
    draw_badge(BAR_HEIGHT);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX() + 8, voicemail_x), top));
    if (icon_button(Icon::Voicemail, "Boîte vocale *97", 148, BAR_HEIGHT, ACCENT, WHITE).clicked)
        place_call(app, "*97");
}

}  // namespace norvo
