// The voicemail services: the listening-speed preference and the two calls that
// open the active line's mailbox (*97) and the general one (*98).
#include <array>
#include <cmath>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "icons.h"
#include "screens/screen_parts.h"
#include "screens/screens.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// The value is what a click stores in app.voicemail_speed; the label is both measured and drawn.
struct Speed {
    float value;
    const char *label;
};

// Laid out from the right edge leftwards, so they read 1x, 1.25x, 1.5x.
constexpr std::array<Speed, 3> SPEEDS{{{1.5f, "1.5x"}, {1.25f, "1.25x"}, {1.0f, "1x"}}};
constexpr std::string_view SPEED_CAPTION = "Vitesse d'écoute :";

// Works in two passes: the first measures the labels from right_edge leftwards and stores their
// left edges, the second draws them there. The caption's place depends on all the label widths, so
// nothing is drawn before the measuring ends.
void draw_speed_choice(NorvoApp &app, float right_edge)
{
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // CalcTextSize measures with the current font, so size 13 is pushed to match the size given to
    // selectable_label below.
    ImGui::PushFont(ui::font(13));
    float x = right_edge;
    std::array<float, SPEEDS.size()> left{};
    for (std::size_t i = 0; i < SPEEDS.size(); ++i) {
        x -= ImGui::CalcTextSize(SPEEDS[i].label).x;
        left[i] = x;
        x -= spacing;
    }
    ImGui::PopFont();
    // The loop has already taken one spacing off after 1x, so the caption ends that far from it.
    const float caption_left = x - ui::text_width(SPEED_CAPTION, 12, false);

    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(caption_left, y + 1));
    ui::text(SPEED_CAPTION, 12, false, MUTED);
    const ui::ListScope speeds("Vitesse d'écoute");
    // Visits indices 2, 1, 0, so 1x is drawn first. The test comes before the decrement, so the
    // unsigned index is not used after it wraps.
    for (std::size_t i = SPEEDS.size(); i-- > 0;) {
        ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(left[i], y));
        // The presets are 0.25 apart, so a tolerance of 0.01 selects at most one; a speed of 1.1
        // selects none.
        if (selectable_label(SPEEDS[i].label, std::fabs(app.voicemail_speed - SPEEDS[i].value) < 0.01f, 13))
            app.voicemail_speed = SPEEDS[i].value;
    }
}

}  // namespace

void draw_voicemail_screen(NorvoApp &app)
{
    // Taken before the card exists, because its constructor moves the cursor inside the margin.
    const float bottom = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y - 10;
    Card card(screen_card_style(20));
    const float width = card.inner_width();
    const float left = ImGui::GetCursorPosX();

    draw_heading(Icon::Voicemail, 18, ACCENT, "Messagerie vocale visuelle (*97)", 18, TEXT);
    ImGui::SameLine();
    draw_speed_choice(app, left + width);
    gap(10);

    ImGui::PushTextWrapPos(left + width);
    ui::text_wrapped("Écoutez directement vos messages vocaux en appelant le *97 (poste de la ligne active) ou le "
                     "*98 (boîte vocale générale).",
                     13.5f, false, MUTED);
    ImGui::PopTextWrapPos();
    gap(16);

    // active_line counts from zero: 0 is shown as Ligne 1.
    const std::string own = "Boîte vocale *97 (Ligne " + std::to_string(app.config.active_line + 1) + ")";
    if (icon_button(Icon::Voicemail, own, 245, 42, ACCENT, WHITE).clicked)
        place_call(app, "*97");
    ImGui::SameLine(0, 10);
    if (icon_button(Icon::Phone, "Boîte vocale générale (*98)", 225, 42, PAGE_BG, TEXT, BORDER).clicked)
        place_call(app, "*98");

    // The card reaches down the panel.
    ImGui::Dummy(ImVec2(width, height_to(bottom, 20, 0)));
}

}  // namespace norvo
