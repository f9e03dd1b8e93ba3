// The call history: every recorded call, filtered by direction, each with a
// button that calls the peer back.
#include <algorithm>
#include <array>
#include <optional>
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

constexpr std::string_view EMPTY_TEXT = "Aucun appel enregistré pour ce filtre.";

// One filter button: the value it selects and the caption it shows.
struct FilterChoice {
    HistoryFilter filter;
    const char *label;
};

constexpr std::array<FilterChoice, 3> FILTERS{{
    {HistoryFilter::AllCalls, "Tous"},
    {HistoryFilter::IncomingCalls, "Entrants"},
    {HistoryFilter::OutgoingCalls, "Sortants"},
}};

// Searches for a word inside the direction text, case-sensitively, so a longer text containing
// "Entrant" still counts as incoming. An entry with neither word appears only under "Tous".
bool matches(const CallHistoryEntry &entry, HistoryFilter filter)
{
    switch (filter) {
    case HistoryFilter::AllCalls: return true;
    case HistoryFilter::IncomingCalls: return entry.direction.find("Entrant") != std::string::npos;
    case HistoryFilter::OutgoingCalls: return entry.direction.find("Sortant") != std::string::npos;
    }
    // Reached only by a value outside the enumerators; such a filter shows nothing.
    return false;
}

// One entry's frame; true when its "Rappeler" was clicked. `index` is the
// entry's place in the whole history, which keeps its button id stable.
bool draw_entry(const CallHistoryEntry &entry, std::size_t index, float width)
{
    Card frame(list_item_style(width));
    const ImVec2 origin = ImGui::GetCursorPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const std::string details = entry.direction + " · " + entry.timestamp +
                                " · Durée : " + std::to_string(entry.duration_secs) + " s · Audio chiffré SRTP";
    // With a spacing of 4 the two lines take 15 + 4 + 12 = 31, so the button's 32 decides the row
    // height.
    const float column_height = 15 + spacing + 12;
    const float row_height = std::max(column_height, 32.0f);

    place_at(origin, 0, (row_height - column_height) / 2);
    ImGui::BeginGroup();
    ui::text(entry.peer, 15, true, TEXT);
    ui::text(details, 12, false, MUTED);
    ui::note_item(details);
    ImGui::EndGroup();
    // The wider of the two lines, so the button clears both of them.
    const float text_end = std::max(ui::text_width(entry.peer, 15, true), ui::text_width(details, 12, false));

    // Right-aligned, but never closer than 8 points to the text: a long line pushes the button to
    // the right.
    place_at(origin, std::max(text_end + 8, width - 108), (row_height - 32) / 2);
    const std::string id = "Rappeler##" + std::to_string(index);
    const bool clicked = icon_button(Icon::Phone, id, 108, 32, ACCENT, WHITE).clicked;
    end_row(origin, width, row_height);
    return clicked;
}

}  // namespace

void draw_history_screen(NorvoApp &app)
{
    // The panel's lower limit in screen coordinates, less 10 points. It is taken before the card
    // opens, because the cursor and the available space change inside it.
    const float bottom = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y - 10;
    // Holds the clicked entry until the block below has ended and the card is closed; only then is
    // the call placed.
    std::optional<std::size_t> chosen;
    {
        Card card(screen_card_style(18));
        const float width = card.inner_width();

        draw_heading(Icon::History, 18, ACCENT, "Historique des appels", 18, TEXT);
        ImGui::SameLine(0, 16);
        {
            const ui::ListScope filters("Filtres de l'historique");
            for (std::size_t i = 0; i < FILTERS.size(); ++i) {
                if (i > 0)
                    ImGui::SameLine(0, 8);
                // The filter changes before the list is tested and drawn, so a click takes effect
                // in the same frame.
                if (selectable_label(FILTERS[i].label, app.history_filter == FILTERS[i].filter, 13.5f))
                    app.history_filter = FILTERS[i].filter;
            }
        }
        gap(12);

        const auto &history = app.config.history;
        // Decided beforehand because an empty result gets a message in place of the scrolling
        // list.
        const bool any = std::any_of(history.begin(), history.end(),
                                     [&](const CallHistoryEntry &e) { return matches(e, app.history_filter); });
        if (!any) {
            ui::text(EMPTY_TEXT, 13.5f, false, MUTED);
            ui::note_item(EMPTY_TEXT);
            // The card still reaches down the panel.
            ImGui::Dummy(ImVec2(width, height_to(bottom, 18, 0)));
        } else {
            ImGui::PushStyleColor(ImGuiCol_ChildBg, TRANSPARENT);
            ImGui::BeginChild("##history_list", ImVec2(width, height_to(bottom, 18, 120)), false);
            const ui::ListScope entries("Historique des appels");
            bool first = true;
            // `i` runs over the whole history, skipping entries that don't match, so the stored
            // choice needs no translation back from the filtered view.
            for (std::size_t i = 0; i < history.size(); ++i) {
                if (!matches(history[i], app.history_filter))
                    continue;
                // The gap goes only between entries actually shown. Testing `i` instead would
                // leave a gap at the top whenever the first entries are filtered out.
                if (!first)
                    gap(6);
                first = false;
                // The scroll bar's width is always set aside, so entries keep their width whether
                // or not the bar is visible.
                if (draw_entry(history[i], i, width - 28 - ImGui::GetStyle().ScrollbarSize))
                    chosen = i;
            }
            ImGui::EndChild();
            ImGui::PopStyleColor();
        }
    }
    if (chosen) {
        // The number is put in the dialer and that screen selected before calling. While the call
        // has a leg the workspace is shown in its place; once no leg is left, the dialer appears.
        app.dial_input = number_to_call_back(app.config.history[*chosen].peer);
        app.screen = Screen::Dialer;
        place_call(app, std::string(app.dial_input));
    }
}

}  // namespace norvo
