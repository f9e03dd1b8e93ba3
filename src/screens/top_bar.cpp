// The bar at the top of the central area: one button per line, the shortcut to
// line management, the security badge and the voicemail button.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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
constexpr float LINE_WIDTH = 152.0f;
constexpr float MIN_LINE_WIDTH = 64.0f;  // the icon and a few characters
constexpr float CAPTION_LEFT = 38.0f;    // where the button's caption starts
constexpr float CAPTION_RIGHT = 10.0f;   // kept free after it
constexpr float LINE_GAP = 4.0f;
constexpr float VOICEMAIL_WIDTH = 148.0f;
constexpr float BADGE_GAP = 8.0f;
constexpr float PART_GAP = 8.0f;  // at least this between the line buttons and the badge

}  // namespace

static float add_line_button_width()
{
    ImGui::PushFont(ui::font(12.0f, true));
    const float width =
        std::max(118.0f, ImGui::CalcTextSize("+ Ajouter Ligne 2").x + 2 * ImGui::GetStyle().FramePadding.x);
    ImGui::PopFont();
    return width;
}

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

static float badge_width(bool folded)
{
    const float icon_only = 10 + 13 + 10;
    if (folded)
        return icon_only;
    return icon_only + ImGui::GetStyle().ItemSpacing.x + ui::text_width(BADGE_TEXT, BADGE_TEXT_SIZE, true);
}

// The badge; folded, only its lock, with the text as a tooltip.
static void draw_badge(float height, bool folded)
{
    // Vertically centred on the row.
    const float box_height = 5 + std::max(13.0f, ui::font(BADGE_TEXT_SIZE, true)->FontSize) + 5;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (height - box_height) / 2);
    Card badge({.fill = HOVER_BG, .rounding = 6.0f, .margin = {10, 5, 10, 5}});
    const Response lock = icon_widget(Icon::Lock, 13, ACCENT_PRESSED);
    ui::note_item("##badge_lock", ui::named_item(BADGE_TEXT, ui::ItemRole::StaticText));
    if (folded) {
        if (lock.hovered)
            ImGui::SetTooltip("%s", ui::drawable(BADGE_TEXT).c_str());
        return;
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                         (13.0f - ui::font(BADGE_TEXT_SIZE, true)->FontSize) / 2);
    ui::text(BADGE_TEXT, BADGE_TEXT_SIZE, true, ACCENT_PRESSED);
}

namespace {

// How the bar fits the row. Each line button is 152 points, or wider when its
// caption needs it; while they do not all fit beside the whole badge, the badge
// folds to its lock; then the buttons share what is left, their captions taking
// the short form "L1 · 101" and ending with "…". "Boîte vocale *97" keeps its size.
struct BarFit {
    std::vector<float> line_widths;
    bool badge_folded = false;
};

BarFit fit_bar(float row_width, std::vector<float> wanted, float add_width)
{
    auto left_part = [&](const std::vector<float> &widths) {
        float total = add_width;
        for (float w : widths)
            total += w + LINE_GAP;
        return total;
    };
    auto right_part = [&](bool folded) { return badge_width(folded) + BADGE_GAP + VOICEMAIL_WIDTH; };
    BarFit fit{std::move(wanted), false};
    if (fit.line_widths.empty() || left_part(fit.line_widths) + PART_GAP + right_part(false) <= row_width)
        return fit;
    fit.badge_folded = true;
    const float room = row_width - right_part(true) - PART_GAP;
    if (left_part(fit.line_widths) <= room)
        return fit;
    const float count = static_cast<float>(fit.line_widths.size());
    const float share = std::max(MIN_LINE_WIDTH, (room - add_width) / count - LINE_GAP);
    for (float &w : fit.line_widths)
        w = std::min(w, share);
    return fit;
}

// The caption of a line's button.
std::string line_caption(const NorvoApp &app, std::size_t i)
{
    return "Ligne " + std::to_string(i + 1) + " · Poste " + app.config.accounts[i].user;
}

}  // namespace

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

    const std::size_t count = app.config.accounts.size();
    const float add_width = count < 2 ? add_line_button_width() + ImGui::GetStyle().ItemSpacing.x : 0.0f;
    std::vector<float> wanted;
    for (std::size_t i = 0; i < count; ++i)
        wanted.push_back(std::max(LINE_WIDTH, CAPTION_LEFT + ui::text_width(line_caption(app, i), 13.5f, false) +
                                                  CAPTION_RIGHT));
    const BarFit fit = fit_bar(right - left, std::move(wanted), add_width);

    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < count; ++i) {
        const bool active = app.config.active_line == i;
        const std::string caption = line_caption(app, i);
        const float width = fit.line_widths[i];
        // Too long: the line's short form (as in the side panel), ended with "…"
        // when even that does not fit.
        const float room = width - CAPTION_LEFT - CAPTION_RIGHT;
        const std::string short_caption = "L" + std::to_string(i + 1) + " · " + app.config.accounts[i].user;
        const std::string shown = ui::text_width(caption, 13.5f, false) <= room
                                      ? caption
                                      : fit_text(short_caption, 13.5f, false, room);
        const std::string label = shown == caption ? caption : shown + "##" + caption;
        ImGui::PushID(static_cast<int>(i));
        const Response r = icon_button(Icon::Phone, label, width, BAR_HEIGHT, active ? ACCENT : PAGE_BG,
                                       active ? WHITE : TEXT, active ? std::nullopt : std::optional<ImU32>(BORDER));
        ImGui::PopID();
        if (r.hovered && shown != caption)
            ImGui::SetTooltip("%s", ui::drawable(caption).c_str());
        if (r.clicked)
            chosen = i;
        ImGui::SameLine(0, LINE_GAP);
    }
    if (chosen)
        select_active_line(app, *chosen);
    if (count < 2) {
        if (add_line_button())
            app.screen = Screen::Settings;
        ImGui::SameLine();
    }

    // Right part, from the right edge leftwards.
    const float voicemail_x = right - VOICEMAIL_WIDTH;
    const float badge_x = voicemail_x - BADGE_GAP - badge_width(fit.badge_folded);
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), badge_x), top));
    draw_badge(BAR_HEIGHT, fit.badge_folded);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX() + BADGE_GAP, voicemail_x), top));
    if (icon_button(Icon::Voicemail, "Boîte vocale *97", VOICEMAIL_WIDTH, BAR_HEIGHT, ACCENT, WHITE).clicked)
        place_call(app, "*97");
}

}  // namespace norvo
