// The company directory: the saved contacts, a search over names and
// extensions, a form that adds a contact, and a call button and a remove
// button per contact.
#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "common/text.h"
#include "icons.h"
#include "provisioning/provisioning.h"
#include "screens/call_workspace_parts.h"
#include "screens/screen_parts.h"
#include "screens/widgets.h"
#include "screens/screens.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// Lower case for searching: ASCII and the accented Latin letters a French
// directory holds (É → é, Œ → œ), so "élise" finds "Élise".
std::string fold_case(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // next_code_point moves `i` past the character it reads, so the loop has no step of its own.
    for (std::size_t i = 0; i < s.size();) {
        // Two ranges, two offsets: É, U+00C9, becomes é, U+00E9, 0x20 further on as in ASCII,
        // while Œ, U+0152, is directly followed by œ, U+0153. U+00D7 is left alone because it's
        // the multiplication sign, not a letter.
        char32_t cp = next_code_point(s, i);
        if ((cp >= U'A' && cp <= U'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
            cp += 0x20;
        else if (cp >= 0x100 && cp <= 0x17F && cp % 2 == 0 && cp != 0x130 && cp != 0x138)
            cp += 1;
        append_utf8(out, cp);
    }
    return out;
}

// Expects `needle` already folded and trimmed; only the contact's side is folded here. The match
// can start anywhere in the name or the extension, and an empty needle lists everyone.
bool listed(const BlfContact &contact, const std::string &needle)
{
    return needle.empty() || fold_case(contact.name).find(needle) != std::string::npos ||
           fold_case(contact.ext).find(needle) != std::string::npos;
}

// The contact the form describes, or nothing when the name or the number is
// missing or the number holds nothing to dial.
std::optional<BlfContact> contact_from_form(const NorvoApp &app)
{
    const std::string name(trim(app.new_contact_name));
    // The contact keeps the number as cleaned, so later calls start from that rather than from the
    // typed text.
    const std::string ext = clean_dialed_number(trim(app.new_contact_ext));
    if (name.empty() || ext.empty())
        return std::nullopt;
    // The department is optional: left blank, the role becomes "Contact".
    const std::string role(trim(app.new_contact_dept));
    return BlfContact{.ext = ext, .name = name, .role = role.empty() ? "Contact" : role, .status = "Disponible"};
}

void draw_add_row(NorvoApp &app)
{
    input_text("##new_contact_name", app.new_contact_name, "Nom (ex. Yves Caron)", 180);
    ImGui::SameLine(0, 8);
    input_text("##new_contact_ext", app.new_contact_ext, "Poste ou numéro", 130);
    ImGui::SameLine(0, 8);
    input_text("##new_contact_dept", app.new_contact_dept, "Département", 140);
    ImGui::SameLine(0, 8);
    if (icon_button(Icon::Plus, "Ajouter", 105, 30, ACCENT, WHITE).clicked) {
        // The fields are emptied and the configuration saved only when the form gives a contact; a
        // refused form keeps its text for correction.
        if (std::optional<BlfContact> contact = contact_from_form(app)) {
            app.config.contacts.push_back(std::move(*contact));
            app.new_contact_name.clear();
            app.new_contact_ext.clear();
            app.new_contact_dept.clear();
            save_config(app);
        }
    }
    // A number with nothing to dial is refused: say why rather than ignore the click.
    if (!trim(app.new_contact_ext).empty() && clean_dialed_number(trim(app.new_contact_ext)).empty()) {
        gap(2);
        ui::text(INVALID_NUMBER_TEXT, 11.5f, false, DANGER);
        ui::note_item(INVALID_NUMBER_TEXT);
    }
}

// What the user clicked on a contact's row.
enum class RowClick { None, Action, Remove };

// One contact's frame with its live lamp, its action button and its remove button.
RowClick draw_contact(const BlfContact &contact, const LampLook &look, ContactAction action, float width)
{
    Card frame(list_item_style(width));
    const ImVec2 origin = ImGui::GetCursorPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float column_height = 14.5f + spacing + 12;
    const float row_height = std::max(column_height, 32.0f);

    place_at(origin, 0, (row_height - 10) / 2);
    ImGui::Dummy(ImVec2(10, 10));
    const ImVec2 dot = ImGui::GetItemRectMin();
    if (!look.blinking || blink_lit(ImGui::GetTime()))
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + 5, dot.y + 5), 4.5f, look.colour);

    const std::string title = contact.name + " — Poste/Nº " + contact.ext;
    const std::string detail = contact.role + " · " + look.text;
    place_at(origin, 18, (row_height - column_height) / 2);
    ImGui::BeginGroup();
    ui::text(title, 14.5f, true, TEXT);
    ui::note_item(title);
    ui::text(detail, 12, false, MUTED);
    ui::note_item(detail);
    ImGui::EndGroup();
    const float text_end = 18 + std::max(ui::text_width(title, 14.5f, true), ui::text_width(detail, 12, false));

    const float buttons_left = std::max(text_end + 8, width - 144);
    place_at(origin, buttons_left, (row_height - 32) / 2);
    RowClick click = RowClick::None;
    if (icon_only_button(Icon::Close, "Supprimer##" + contact.ext, 32, PAGE_BG, DANGER, BORDER).clicked)
        click = RowClick::Remove;
    place_at(origin, buttons_left + 40, (row_height - 32) / 2);
    const std::string label = std::string(contact_action_label(action)) + "##" + contact.ext;
    const Icon icon = action == ContactAction::Transfer ? Icon::Transfer : Icon::Phone;
    if (icon_button(icon, label, 104, 32, ACCENT, WHITE).clicked)
        click = RowClick::Action;
    end_row(origin, width, row_height);
    return click;
}

// Drops the contact at `index` and saves, as adding one does; the watch
// follows config.contacts, so its lamp subscription ends on the next frame.
void remove_contact(NorvoApp &app, std::size_t index)
{
    auto &contacts = app.config.contacts;
    contacts.erase(contacts.begin() + static_cast<std::ptrdiff_t>(index));
    save_config(app);
}

}  // namespace

void draw_contacts_screen(NorvoApp &app)
{
    const float bottom = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y - 10;
    std::optional<std::pair<std::size_t, ContactAction>> chosen;
    std::optional<std::size_t> removed;
    {
        Card card(screen_card_style(18));
        const float width = card.inner_width();

        draw_heading(Icon::Contact, 18, ACCENT, "Carnet de contacts & Présence BLF PBX", 18, TEXT);
        ImGui::SameLine(0, 16);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
        icon_widget(Icon::Search, 15, MUTED);
        ImGui::SameLine(0, 6);
        // Narrower when the window is: the field stays inside the card.
        const float search_width = std::clamp(ImGui::GetContentRegionAvail().x - 4, 120.0f, 220.0f);
        input_text("##contact_search", app.contact_search, "Rechercher un nom ou un poste…", search_width);
        gap(10);

        draw_add_row(app);
        gap(12);

        const std::string needle = fold_case(trim(app.contact_search));
        const auto &contacts = app.config.contacts;
        ImGui::PushStyleColor(ImGuiCol_ChildBg, TRANSPARENT);
        ImGui::BeginChild("##contacts_list", ImVec2(width, height_to(bottom, 18, 120)), false);
        std::optional<ui::ListScope> listed_contacts(std::in_place, "Carnet de contacts & Présence BLF PBX");
        bool first = true;
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            if (!listed(contacts[i], needle))
                continue;
            if (!first)
                gap(6);
            first = false;
            ImGui::PushID(static_cast<int>(i));
            const ContactAction action = contact_action(app, contacts[i]);
            const LampLook look = lamp_look(lamp_of(app.presence, contacts[i].ext), contacts[i]);
            switch (draw_contact(contacts[i], look, action, width - 28 - ImGui::GetStyle().ScrollbarSize)) {
            case RowClick::None: break;
            case RowClick::Action: chosen = {i, action}; break;
            case RowClick::Remove: removed = i; break;
            }
            ImGui::PopID();
        }
        listed_contacts.reset();
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
    // Both after the list: it must not change while the frame walks it.
    if (removed) {
        remove_contact(app, *removed);
    } else if (chosen) {
        const BlfContact contact = app.config.contacts[chosen->first];
        act_on_contact(app, contact, chosen->second);
    }
}

}  // namespace norvo
