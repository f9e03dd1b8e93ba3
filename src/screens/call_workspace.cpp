// The call workspace, shown instead of the selected screen while any call exists.
#include <imgui.h>

#include "app/norvo_app.h"
#include "icons.h"
#include "screens/screens.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

void draw_call_workspace(NorvoApp &app)
{
    const std::optional<std::string> focused = app.calls.focused_id();
    if (!focused)
        return;
    const CallLeg *leg = app.calls.leg(*focused);
    if (!leg)
        return;
    Card card({.fill = WHITE, .outline = BORDER, .rounding = 12.0f, .margin = {18, 16, 18, 16}});
    ui::text(leg_status(*leg), 13, true, MUTED);
    ui::text(leg->peer, 20, true, TEXT);
    gap(12);
    const std::string id = leg->id;
    if (leg->state == LegState::Incoming) {
        if (centered_icon_button(Icon::Phone, "Répondre", 160, 40, SUCCESS, WHITE).clicked)
            handle_call_effects(app, app.calls.apply(CallAction{CallAction::Answer{id}}));
        ImGui::SameLine();
    }
    if (centered_icon_button(Icon::Close, "Raccrocher", 160, 40, DANGER, WHITE).clicked)
        handle_call_effects(app, app.calls.apply(CallAction{CallAction::Hangup{id}}));
}

}  // namespace norvo
