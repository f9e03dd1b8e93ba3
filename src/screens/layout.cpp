// The window's layout: a dark side panel on the left and the central area.
#include <imgui.h>

#include "app/norvo_app.h"
#include "screens/screens.h"
#include "screens/shortcuts.h"
#include "screens/widgets.h"
#include "ui/focus.h"
#include "ui/palette.h"

namespace norvo {

static constexpr ImGuiWindowFlags FIXED = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A child region filled with `fill`, with its inner margins.
static bool begin_panel(const char *id, ImVec2 size, ImU32 fill, ImVec2 margin, ImGuiWindowFlags extra = 0)
{
    ImGui::PushStyleColor(ImGuiCol_ChildBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    // Without AlwaysUseWindowPadding, ImGui ignores the padding of a child that has no border, and
    // `margin` would have no effect.
    const bool open = ImGui::BeginChild(id, size, false, ImGuiWindowFlags_AlwaysUseWindowPadding | extra);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return open;
}

static void draw_central_area(NorvoApp &app)
{
    draw_top_bar(app);
    if (update_banner_shown(app.update_state)) {
        // Read before the banner is drawn, so the gap matches the state the frame started with
        // even if drawing the banner changes it.
        const bool ready = std::holds_alternative<UpdateState::Ready>(app.update_state.state);
        draw_update_banner(app);
        gap(ready ? 10 : 8);
    }
    gap(14);
    // The screen scrolls under the top bar, which stays in view (a long
    // settings screen must never push the line buttons out of reach).
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool open = ImGui::BeginChild("##screen", ImVec2(0, 0), false);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (open) {
        // Any call leg takes over the area. app.screen is not changed here, so the selected screen
        // comes back once the last leg is gone.
        if (!app.calls.legs.empty())
            draw_call_workspace(app);
        else
            draw_selected_screen(app);
    }
    ImGui::EndChild();
}

void draw_selected_screen(NorvoApp &app)
{
    switch (app.screen) {
    case Screen::Dialer: draw_dialer_screen(app); break;
    case Screen::History: draw_history_screen(app); break;
    case Screen::Contacts: draw_contacts_screen(app); break;
    case Screen::Voicemail: draw_voicemail_screen(app); break;
    case Screen::Sms: draw_sms_screen(app); break;
    case Screen::Settings: draw_settings_screen(app); break;
    }
}

void draw_window(NorvoApp &app)
{
    // Shortcuts run before anything is drawn, so their effect shows in this frame. With no account
    // there is only the activation page, and they are skipped.
    if (!app.config.accounts.empty())
        apply_shortcuts(app);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // Position and size are set on every frame, so the single window follows the viewport when it
    // is resized.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // NoNavFocus: Ctrl+Tab has no other window to switch to (Tab is ours).
    ImGui::Begin("##norvo", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar(3);
    // Stays in force for everything in the panels, and the row heights computed by the screens
    // depend on it. It is popped before the prompt is drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));

    const ImVec2 size = ImGui::GetContentRegionAvail();
    if (app.config.accounts.empty()) {
        if (begin_panel("##provisioning", size, PAGE_BG, ImVec2(32, 32)))
            draw_provisioning_screen(app);
        ImGui::EndChild();
    } else {
        if (begin_panel("##side", ImVec2(250, size.y), rgb(25, 33, 48), ImVec2(16, 18), FIXED))
            draw_side_panel(app);
        ImGui::EndChild();
        ImGui::SameLine(0, 0);
        // The side panel takes 250 and this one the rest, with no spacing between them: a window
        // 1000 wide leaves 750. The two 250s must change together.
        if (begin_panel("##central", ImVec2(size.x - 250, size.y), PAGE_BG, ImVec2(20, 20), FIXED))
            draw_central_area(app);
        ImGui::EndChild();
    }
    ImGui::PopStyleVar();
    // Drawn whichever branch ran above, so a pending link can also be answered from the activation
    // page.
    draw_replace_lines_prompt(app);
    ImGui::End();
    ui::draw_focus_ring();
}

}  // namespace norvo
