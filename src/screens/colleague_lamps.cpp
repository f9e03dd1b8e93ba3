// The colleagues a blind transfer can reach at once: under the transfer
// field, each watched contact whose lamp is green, with its "Transférer".
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "icons.h"
#include "screens/call_workspace_parts.h"
#include "screens/screen_parts.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

// Lists the contacts for which contact_action answers Transfer, one row each with a lamp, a title
// and a button. A click records a blind transfer of the focused call to that extension.
void draw_available_colleagues(NorvoApp &app, WorkspaceFrame &frame, float width)
{
    bool first = true;
    for (const BlfContact &contact : app.config.contacts) {
        if (contact_action(app, contact) != ContactAction::Transfer)
            continue;
        // Added before the first row only, so an empty list takes no space.
        if (first)
            gap(6);
        first = false;
        // The address keeps ids distinct even when two contacts share an extension.
        ImGui::PushID(&contact);
        constexpr float row_height = 30;
        const ImVec2 origin = ImGui::GetCursorPos();
        place_at(origin, 0, (row_height - 10) / 2);
        ImGui::Dummy(ImVec2(10, 10));
        const ImVec2 dot = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + 5, dot.y + 5), 4.5f, SUCCESS);
        const std::string title = contact.name + "  (Poste " + contact.ext + ") · Disponible";
        place_at(origin, 18, (row_height - 13) / 2);
        ui::text(title, 13, false, TEXT);
        // A long title pushes the button right: at a width of 600, a 300-point title leaves it at
        // 450, a 500-point one moves it to 526.
        place_at(origin, std::max(18 + ui::text_width(title, 13, false) + 8, width - 150), 0);
        if (icon_button(Icon::Transfer, "Transférer##" + contact.ext, 120, row_height, ACCENT, WHITE).clicked)
            frame.act(CallAction::Transfer{frame.focused.id, contact.ext});
        end_row(origin, width, row_height);
        ImGui::PopID();
    }
}

}  // namespace norvo
