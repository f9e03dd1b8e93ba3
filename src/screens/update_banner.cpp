// The banner under the top bar while a newer version downloads, and once it is
// ready, with the restart that installs it. Other updater states draw nothing.
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "app/quit.h"
#include "icons.h"
#include "screens/screen_parts.h"
#include "screens/widgets.h"
#include "screens/screens.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

constexpr const char *WAITS_FOR_CALL_TEXT = "Disponible après l'appel en cours";

void draw_downloading(const UpdateState::Downloading &state)
{
    Card frame({.fill = WHITE, .outline = BORDER, .rounding = 8.0f, .margin = {14, 8, 14, 8}});
    icon_widget(Icon::Refresh, 15, ACCENT);
    ImGui::SameLine(0, 8);
    const std::string text = "Téléchargement de la mise à jour v" + state.version + " en arrière-plan...";
    ui::text(text, 12, false, MUTED);
    ui::note_item(text);
}

// True when the restart was asked for. During a call the restart waits, and
// the banner says so.
bool draw_ready(const UpdateState::Ready &state, bool during_call)
{
    Card frame({.fill = rgb(238, 248, 255),
                .outline = ACCENT,
                .outline_width = 1.5f,
                .rounding = 10.0f,
                .margin = {16, 10, 16, 10}});
    const float width = frame.inner_width();
    const ImVec2 origin = ImGui::GetCursorPos();

    icon_widget(Icon::Refresh, 20, ACCENT);
    ImGui::SameLine(0, 10);
    ImGui::BeginGroup();
    const std::string title = "Mise à jour v" + state.version + " disponible et prête à être installée !";
    // Cut with "…" before the restart button (a narrow window, a long version).
    fitted_text(title, 14.5f, true, ACCENT_PRESSED, origin.x + width - 195 - 12 - ImGui::GetCursorPosX());
    if (state.changelog) {
        ImGui::PushTextWrapPos(origin.x + width - 195 - 12);
        ui::text_wrapped(*state.changelog, 12, false, TEXT);
        ImGui::PopTextWrapPos();
        ui::note_item(*state.changelog);
    }
    if (during_call) {
        ui::text(WAITS_FOR_CALL_TEXT, 12, false, MUTED);
        ui::note_item(WAITS_FOR_CALL_TEXT);
    }
    ImGui::EndGroup();
    const float height = std::max(ImGui::GetItemRectSize().y, 32.0f);

    const ImVec2 after = ImGui::GetCursorPos();
    place_at(origin, width - 195, (height - 32) / 2);
    ImGui::BeginDisabled(during_call);
    const bool clicked = centered_icon_button(Icon::Check, "Redémarrer et appliquer", 195, 32, ACCENT, WHITE).clicked;
    ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(origin.x, std::max(after.y, ImGui::GetCursorPosY())));
    return clicked;
}

}  // namespace

void draw_update_banner(NorvoApp &app)
{
    if (const auto *downloading = std::get_if<UpdateState::Downloading>(&app.update_state.state)) {
        draw_downloading(*downloading);
    } else if (const auto *ready = std::get_if<UpdateState::Ready>(&app.update_state.state)) {
        // The restart does not return: the path is copied out of the state first.
        if (draw_ready(*ready, call_in_progress(app)))
            restart_for_update(app, std::string(ready->path));
    }
}

}  // namespace norvo
