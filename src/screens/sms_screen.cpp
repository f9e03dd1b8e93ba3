// The business texting console: the billing notice, the conversations on the
// left, the chosen conversation on the right with its messages, quick replies
// and the compose field. Sending goes to the provider at once and waits for its
// answer; incoming messages come from the background listing.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "common/text.h"
#include "icons.h"
#include "screens/call_workspace_parts.h"
#include "screens/screen_parts.h"
#include "screens/screens.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

constexpr std::string_view LOST_CHARACTER_TEXT =
    "Un caractère de ce message (affiché « ? ») ne peut pas être envoyé : retirez-le pour envoyer.";

constexpr float LIST_COLUMN = 276.0f;
constexpr float COLUMN_GAP = 14.0f;
constexpr float CARD_MARGIN = 16.0f;
constexpr std::string_view REFRESH_LABEL = "🔄 Actualiser";
constexpr std::string_view NO_THREAD_TEXT = "Aucune conversation SMS sélectionnée.";
constexpr std::array<std::string_view, 3> QUICK_REPLIES{
    "Je vous rappelle sous peu.", "Bien reçu, merci !", "En réunion, écrivez-moi par SMS."};

void draw_billing_notice()
{
    Card notice({.fill = rgb(254, 242, 242),
                 .outline = DANGER,
                 .rounding = 8.0f,
                 .margin = {14, 8, 14, 8},
                 .width = ImGui::GetContentRegionAvail().x - 28});
    icon_widget(Icon::Lock, 15, DANGER);
    ImGui::SameLine(0, 8);
    const std::string_view text =
        "Avis de facturation : SMS à 0,02 $ · MMS à 0,05 $ par message (facturés sur chaque envoi et réception) "
        "sur votre relevé mensuel du 1er.";
    ImGui::PushTextWrapPos(0.0f);
    ui::text_wrapped(text, 12, true, DANGER);
    ImGui::PopTextWrapPos();
    ui::note_item(text);
}

// Sends the trimmed compose text to the open conversation's number, off the
// window's thread; the outcome arrives in a later frame (take_background_results).
void send_compose(NorvoApp &app, const std::string &peer_number)
{
    const std::string text(trim(app.sms_compose));
    if (text.empty() || app.tasks.sms_send.running())
        return;
    start_sms_send(app, peer_number, text);
}

// Opens the conversation with the typed number, starting one when there is none.
void create_thread(NorvoApp &app)
{
    const std::string number(trim(app.sms_new_number));
    if (number.empty())
        return;
    if (!find_sms_thread(app.config.sms_threads, number)) {
        app.config.sms_threads.insert(app.config.sms_threads.begin(),
                                      SmsThread{.peer_name = number, .peer_number = number, .unread = 0, .messages = {}});
        app.sms.local.created.insert(app.sms.local.created.begin(), number);
    }
    app.sms_selected = number;
    app.sms_new_number.clear();
    save_config(app);
}

// True when the row was clicked.
bool draw_thread_row(const SmsThread &thread, std::size_t index, bool selected, float width)
{
    const std::string id = "##sms_thread" + std::to_string(index);
    const ChoiceRow row = choice_row(id, width, 60, selected);
    ui::note_item(id, {.role = ui::ItemRole::ListItem, .selected = selected, .name = thread.peer_name});
    const std::string preview = sms_preview(thread);
    ui::note_item(preview + "##sms" + std::to_string(index));
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(row.min, ImVec2(row.max.x - 8, row.max.y), true);
    const float x = row.min.x + 12;
    paint_text_left(draw, thread.peer_name, 13, false, ImVec2(x, row.min.y + 14), TEXT);
    paint_text_left(draw, thread.peer_number, 11, false, ImVec2(x, row.min.y + 31), ACCENT_PRESSED);
    paint_text_left(draw, preview, 11, false, ImVec2(x, row.min.y + 47), MUTED);
    draw->PopClipRect();
    return row.clicked;
}

void draw_list_column(NorvoApp &app, float min_height)
{
    const float content = LIST_COLUMN - 2 * CARD_MARGIN;
    Card card({.fill = WHITE,
               .outline = BORDER,
               .rounding = 12.0f,
               .margin = {CARD_MARGIN, CARD_MARGIN, CARD_MARGIN, CARD_MARGIN},
               .width = content});
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();

    draw_heading(Icon::Message, 16, ACCENT, "Conversations SMS", 15.5f, TEXT);
    const float heading_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
    const std::string refresh = ui::drawable(REFRESH_LABEL);
    const float refresh_x =
        left + content - ImGui::CalcTextSize(refresh.c_str()).x - 2 * ImGui::GetStyle().FramePadding.x;
    // Beside the heading when there is room, else right-aligned under it.
    if (refresh_x >= heading_end + 12)
        ImGui::SameLine();
    ImGui::SetCursorPosX(refresh_x);
    if (ImGui::SmallButton(refresh.c_str()))
        start_sms_poll(app.sms, active_account(app));
    ui::note_item(REFRESH_LABEL);
    gap(10);

    bool create = input_text("##sms_new_number", app.sms_new_number, "Nouveau nº (ex. 418…)", content - 40,
                             ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, 6);
    create = ImGui::InvisibleButton("##sms_new", ImVec2(34, 28)) || create;
    ui::note_item("##sms_new", ui::named_item("Nouvelle conversation"));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ACCENT, 6.0f);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    paint_icon(draw, ImVec2(centre.x - 7, centre.y - 7), ImVec2(centre.x + 7, centre.y + 7), Icon::Plus, WHITE);
    if (create)
        create_thread(app);

    gap(10);
    draw_rule(content, 6);
    gap(8);

    std::optional<std::size_t> clicked;
    auto &threads = app.config.sms_threads;
    const ui::ListScope conversations("Conversations SMS");
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (i > 0)
            gap(6);
        if (draw_thread_row(threads[i], i, threads[i].peer_number == app.sms_selected, content))
            clicked = i;
    }
    if (clicked) {
        app.sms_selected = threads[*clicked].peer_number;
        threads[*clicked].unread = 0;
    }
    reach_down(top, min_height);
}

void draw_bubble(const SmsMessage &message, float content)
{
    constexpr float padding = 24;  // 12 on each side
    const float max_inner = std::max(content * 0.72f - padding, 40.0f);
    const std::string caption = (message.outgoing ? "Envoyé · " : "Reçu · ") + message.time;
    const float inner =
        std::min(std::max(ui::text_width(message.text, 13, false), ui::text_width(caption, 10, false)), max_inner);
    const float left = ImGui::GetCursorPosX();
    if (message.outgoing)
        ImGui::SetCursorPosX(left + content - inner - padding);
    Card bubble({.fill = message.outgoing ? ACCENT : PAGE_BG,
                 .outline = message.outgoing ? 0u : BORDER,
                 .rounding = 10.0f,
                 .margin = {12, 8, 12, 8},
                 .width = inner});
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
    ui::text_wrapped(message.text, 13, false, message.outgoing ? WHITE : TEXT);
    ImGui::PopTextWrapPos();
    ui::text(caption, 10, false, message.outgoing ? rgb(224, 242, 254) : MUTED);
}

// 6 points of space, a rule with 6 points on each side, 6 points of space.
void draw_separator(float width)
{
    draw_rule(width, 12);
}

void draw_conversation(NorvoApp &app, const SmsThread &shown, float content, float avail_height)
{
    bool send = false;
    // Copies: a click below may change the list.
    const std::string peer_number = shown.peer_number;
    const std::vector<SmsMessage> messages = shown.messages;
    {
        const ImVec2 origin = ImGui::GetCursorPos();
        ImGui::BeginGroup();
        ui::text(shown.peer_name, 16, true, TEXT);
        ui::note_item(shown.peer_name + "##sms_peer");
        ui::text("Numéro : " + peer_number, 12, false, MUTED);
        ImGui::EndGroup();
        const float height = ImGui::GetItemRectSize().y;
        place_at(origin, content - 158, std::max(0.0f, (height - 32) / 2));
        if (icon_button(Icon::Phone, "Appeler ce numéro", 158, 32, ACCENT, WHITE).clicked) {
            app.dial_input = peer_number;
            place_call(app, std::string(app.dial_input));
        }
        end_row(origin, content, std::max(height, 32.0f));
    }
    draw_separator(content);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, TRANSPARENT);
    // Room for the error line under the compose field when there is one.
    const float error_room = app.sms_error ? 24.0f : 0.0f;
    ImGui::BeginChild("##sms_messages", ImVec2(content, std::max(avail_height - 195 - error_room, 140.0f)), false);
    const float inner = content - ImGui::GetStyle().ScrollbarSize;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0)
            gap(6);
        ImGui::PushID(static_cast<int>(i));
        draw_bubble(messages[i], inner);
        ImGui::PopID();
    }
    // Follows the newest message while the view is at the bottom.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 2)
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    draw_separator(content);

    const float left = ImGui::GetCursorPosX();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
    ui::text("Réponse rapide :", 11.5f, false, MUTED);
    ImGui::SameLine(0, 6);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 2);
    // The buttons go on to a new line rather than past the card.
    WrappingRow row(left, ImGui::GetCursorPosX() - left, left + content, 6);
    // While a send is in flight the buttons wait; the field keeps its text.
    const bool sending = app.tasks.sms_send.running();
    for (std::string_view reply : QUICK_REPLIES) {
        const std::string label(reply);
        row.next(ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x);
        ImGui::BeginDisabled(sending);
        if (ImGui::SmallButton(label.c_str())) {
            app.sms_compose = label;
            send = true;
        }
        ImGui::EndDisabled();
        ui::note_item(label);
    }
    gap(6);

    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
    send = input_text("##sms_compose", app.sms_compose, "Écrire un SMS professionnel et appuyer sur Entrée…",
                      std::max(content - 120, 150.0f), ImGuiInputTextFlags_EnterReturnsTrue) ||
           send;
    ImGui::PopStyleVar();
    // A text typed for the conversation shown belongs to it from now on.
    if (app.sms_selected.empty() && !app.sms_compose.empty())
        app.sms_selected = peer_number;
    ImGui::SameLine(0, 8);
    ImGui::BeginDisabled(sending);
    send = icon_button(Icon::Send, sending ? "Envoi…" : "Envoyer", 112, 36, ACCENT, WHITE)
               .clicked ||
           send;
    ImGui::EndDisabled();
    if (app.sms_error) {
        gap(6);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content);
        ui::text_wrapped(*app.sms_error, 12, false, DANGER);
        ImGui::PopTextWrapPos();
        ui::note_item(*app.sms_error);
    }
    // A character the field could not hold (typed or pasted above U+FFFF, most
    // emoji) is stored as U+FFFD: say so rather than send the replacement.
    const bool lost = ui::has_lost_character(app.sms_compose);
    if (lost) {
        gap(6);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content);
        ui::text_wrapped(LOST_CHARACTER_TEXT, 12, false, DANGER);
        ImGui::PopTextWrapPos();
        ui::note_item(LOST_CHARACTER_TEXT);
    }
    if (send && !lost)
        send_compose(app, peer_number);
}

void draw_conversation_column(NorvoApp &app, float width, float min_height)
{
    const float content = std::max(width - 2 * CARD_MARGIN, 280.0f);
    Card card({.fill = WHITE,
               .outline = BORDER,
               .rounding = 12.0f,
               .margin = {CARD_MARGIN, CARD_MARGIN, CARD_MARGIN, CARD_MARGIN},
               .width = content});
    const float top = ImGui::GetCursorPosY();
    const auto &threads = app.config.sms_threads;
    // The open conversation is held by its number, so that listings may reorder
    // the list under it. Until the user picks one (or types for one), the first
    // conversation is shown, whichever it is.
    const SmsThread *shown = app.sms_selected.empty() ? (threads.empty() ? nullptr : &threads.front())
                                                      : find_sms_thread(threads, app.sms_selected);
    if (shown) {
        draw_conversation(app, *shown, content, min_height + 34);
    } else if (threads.empty()) {
        ImGui::TextUnformatted(NO_THREAD_TEXT.data(), NO_THREAD_TEXT.data() + NO_THREAD_TEXT.size());
        ui::note_item(NO_THREAD_TEXT);
    } else {
        // The server no longer lists it: nothing can be sent to anyone else in
        // its place, and the typed text waits for the user's next choice.
        const std::string gone = "La conversation avec " + app.sms_selected +
                                 " n'existe plus. Choisissez une conversation ; votre texte est conservé.";
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content);
        ui::text_wrapped(gone, 13, false, MUTED);
        ImGui::PopTextWrapPos();
        ui::note_item(gone);
    }
    reach_down(top, min_height);
}

}  // namespace

std::string sms_preview(const SmsThread &thread)
{
    if (thread.messages.empty())
        return "Nouvelle conversation…";
    const std::string &text = thread.messages.back().text;
    std::size_t end = 0;
    for (int n = 0; n < 32 && end < text.size(); ++n)
        (void)next_code_point(text, end);
    return text.substr(0, end) + "…";
}

void draw_sms_screen(NorvoApp &app)
{
    draw_billing_notice();
    gap(8);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // A few points under the available height so that item spacing does not
    // bring up the panel's scroll bar.
    const float min_height = std::max(avail.y - 34 - 8, 0.0f);
    const float conversation_width = std::max(avail.x - LIST_COLUMN - COLUMN_GAP, 320.0f);

    ImGui::BeginGroup();
    draw_list_column(app, min_height);
    ImGui::EndGroup();
    ImGui::SameLine(0, COLUMN_GAP);
    ImGui::BeginGroup();
    draw_conversation_column(app, conversation_width, min_height);
    ImGui::EndGroup();
}

}  // namespace norvo
