// The activation page shown while no line is provisioned, and the prompt shown
// when a link from outside would replace the saved lines.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "common/endpoints.h"
#include "icons.h"
#include "screens/screens.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// The width inside the margins; the activation card as a whole is 560 + 2 * 28 = 616 wide.
constexpr float CARD_CONTENT = 560.0f;
constexpr float CARD_MARGIN = 28.0f;

}  // namespace

void draw_provisioning_screen(NorvoApp &app)
{
    const float avail = ImGui::GetContentRegionAvail().x;
    const float start_x = ImGui::GetCursorPosX();

    gap(18);
    ImGui::SetCursorPosX(start_x + std::max(0.0f, (avail - LOGO_LIGHT_SIZE.width) / 2));
    ImGui::Image(app.logo_light.id, ImVec2(LOGO_LIGHT_SIZE.width, LOGO_LIGHT_SIZE.height));
    gap(20);

    // Centres the card, margins included: with 1000 available it starts at (1000 - 616) / 2 = 192.
    // In a narrower window the max keeps it at the left edge.
    ImGui::SetCursorPosX(start_x + std::max(0.0f, (avail - CARD_CONTENT - 2 * CARD_MARGIN) / 2));
    Card card({.fill = WHITE,
               .outline = ACCENT,
               .outline_width = 1.5f,
               .rounding = 14.0f,
               .margin = {CARD_MARGIN, CARD_MARGIN, CARD_MARGIN, CARD_MARGIN},
               .width = CARD_CONTENT});
    const float left = ImGui::GetCursorScreenPos().x;
    // The wrap position is relative to the window, unlike `left`, which is in screen coordinates.
    // It applies to all the texts of the card until the matching pop at the end.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + CARD_CONTENT);

    icon_widget(Icon::Lock, 20, ACCENT);
    ImGui::SameLine();
    ui::text("Activation sécurisée de votre poste téléphonique", 19, true, TEXT);
    gap(8);
    ui::text_wrapped("Collez le lien d'approvisionnement reçu par courriel ou depuis « Mes téléphones » dans votre "
                     "espace client Norvo Télécom (prend en charge 1 ou plusieurs lignes automatiquement).",
                     13.5f, false, MUTED);
    gap(16);
    constexpr std::string_view LINK_LABEL = "Lien de configuration automatique (HTTPS)";
    ui::text(LINK_LABEL, 12.5f, true, TEXT);
    ui::note_item(LINK_LABEL);
    gap(4);
    // Brings the field back to the card's left edge while keeping the current height.
    ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 10));
    const std::string hint = pbx_base_url() + "/app/provision/index.php?address=…";
    input_text("##provision_link", app.provision_input, hint, CARD_CONTENT, 0, LINK_LABEL);
    ImGui::PopStyleVar();
    gap(16);
    // The link is fetched off the window's thread; the button waits for it.
    const bool fetching = app.tasks.provisioning.running();
    ImGui::BeginDisabled(fetching);
    if (centered_icon_button(Icon::Lock, fetching ? "Connexion…" : "Activer mon poste et se connecter (TLS + SRTP)",
                             CARD_CONTENT, 44, ACCENT, WHITE)
            .clicked)
        connect_from_input(app);
    ImGui::EndDisabled();
    if (app.provision_error) {
        gap(12);
        ui::text_wrapped(*app.provision_error, 13, false, DANGER);
        ui::note_item(*app.provision_error);
    }
    ImGui::PopTextWrapPos();
}

// Joins the lines for the prompt. User 101 named "Accueil" and user 102 with no display name give
// "Poste 101 (Accueil), Poste 102"; an empty list gives an empty text.
static std::string lines_summary(const std::vector<SipAccount> &lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += "Poste " + lines[i].user;
        if (!lines[i].display_name.empty())
            text += " (" + lines[i].display_name + ")";
    }
    return text;
}

void draw_replace_lines_prompt(NorvoApp &app)
{
    if (!app.pending_provision)
        return;
    // A reference into the optional, so it is read only above the buttons: accepting or refusing
    // may end the pending request it refers to.
    const PendingProvision &pending = *app.pending_provision;
    const char *title = "Remplacer vos lignes ?";
    // Opened only when it isn't already, on whichever frame finds a request pending. As long as
    // the request remains, a popup closed in another way opens again, so it must be accepted or
    // refused.
    if (!ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    // The 0.5 pivot puts the prompt's middle, not its corner, on the centre of the window. A
    // height of 0 in the size below lets it fit its contents.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(520, 0));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, WHITE);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 20));
    if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        if (app.provision_notice) {
            ui::text_wrapped(*app.provision_notice, 13.5f, true, WARNING);
            ui::note_item(*app.provision_notice);
            gap(8);
        }
        const std::string from = pending.host.empty() ? "Un lien de configuration" :
                                                        "Un lien de configuration venant de « " + pending.host + " »";
        // French uses the plural only from two upwards, so 0 and 1 both take "ligne".
        const std::size_t n = pending.lines.size();
        ui::text_wrapped(from + " propose " + std::to_string(n) + (n > 1 ? " lignes : " : " ligne : ") +
                             lines_summary(pending.lines) + ".",
                         13.5f, false, TEXT);
        gap(8);
        ui::text_wrapped("Elles remplaceront les " + std::to_string(app.config.accounts.size()) +
                             " ligne(s) enregistrée(s) sur ce poste. Acceptez seulement si vous avez demandé ce "
                             "lien à Norvo Télécom.",
                         13.5f, false, MUTED);
        gap(16);
        // Both buttons fit on one line: 226 + 12 + 226 = 464, within the 472 left by the 520-wide
        // prompt after its two 24-point margins.
        if (centered_icon_button(Icon::Check, "Remplacer mes lignes", 226, 38, ACCENT, WHITE).clicked) {
            accept_pending_provision(app);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine(0, 12);
        if (centered_icon_button(Icon::Close, "Garder mes lignes", 226, 38, rgb(51, 65, 85), WHITE).clicked) {
            refuse_pending_provision(app);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // Outside the if, because the matching pushes happen even when the popup isn't drawn;
    // EndPopup, in contrast, belongs only to a successful begin.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

}  // namespace norvo
