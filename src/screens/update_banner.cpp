// The banner under the top bar while a newer version downloads, once it is
// ready (with the restart that installs it), and while the package system
// installs it. The updater's other states draw nothing.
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

// The plain one-line banner: the download, the installation and what follows it.
void draw_notice(const std::string &text)
{
    Card frame({.fill = WHITE, .outline = BORDER, .rounding = 8.0f, .margin = {14, 8, 14, 8}});
    // A long path (a package to install by hand) wraps inside the frame.
    const float right = ImGui::GetCursorPosX() + frame.inner_width();
    icon_widget(Icon::Refresh, 15, ACCENT);
    ImGui::SameLine(0, 8);
    ImGui::PushTextWrapPos(right);
    ui::text_wrapped(text, 12, false, MUTED);
    ImGui::PopTextWrapPos();
    ui::note_item(text);
}

std::string notice_text(const UpdateState::Downloading &state)
{
    return "Téléchargement de la mise à jour v" + state.version + " en arrière-plan...";
}

std::string notice_text(const UpdateState::Installing &state)
{
    if (!state.percent)
        return "Installation de la mise à jour…";
    return "Installation de la mise à jour… " + std::to_string(*state.percent) + " %";
}

std::string notice_text(const UpdateState::InstallByHand &state)
{
    return "Installez la mise à jour avec votre gestionnaire de paquets : " + state.path;
}

std::string notice_text(const UpdateState::Installed &state)
{
    return "Mise à jour v" + state.version + " installée : redémarrage…";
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
    if (state.install_error) {
        ImGui::PushTextWrapPos(origin.x + width - 195 - 12);
        ui::text_wrapped(*state.install_error, 12, false, DANGER);
        ImGui::PopTextWrapPos();
        ui::note_item(*state.install_error);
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
    std::visit(overloaded{
                   [&](const UpdateState::Ready &ready) {
                       // The installation replaces the state: the Ready state is copied first.
                       if (draw_ready(ready, call_in_progress(app)))
                           restart_for_update(app, UpdateState::Ready(ready));
                   },
                   [](const UpdateState::Downloading &s) { draw_notice(notice_text(s)); },
                   [](const UpdateState::Installing &s) { draw_notice(notice_text(s)); },
                   [](const UpdateState::InstallByHand &s) { draw_notice(notice_text(s)); },
                   [](const UpdateState::Installed &s) { draw_notice(notice_text(s)); },
                   [](const auto &) {},
               },
               app.update_state.state);
}

bool update_banner_shown(const UpdateState &state)
{
    return std::visit(overloaded{
                          [](const UpdateState::Idle &) { return false; },
                          [](const UpdateState::Checking &) { return false; },
                          [](const UpdateState::Available &) { return false; },
                          [](const UpdateState::Failed &) { return false; },
                          [](const auto &) { return true; },
                      },
                      state.state);
}

}  // namespace norvo
