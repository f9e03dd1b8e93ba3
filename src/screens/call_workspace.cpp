// The call workspace, shown instead of the selected screen while any call exists:
// the call model's notice, the calls' audio problem, a banner per other incoming
// call, the list of calls when there are several, and the focused call's card
// with its controls.
//
// Controls never touch the call model while drawing: each one records a pending
// action, and the last one recorded is applied once the workspace is drawn.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "app/norvo_app.h"
#include "icons.h"
#include "screens/call_workspace_parts.h"
#include "screens/keyboard.h"
#include "screens/screens.h"
#include "screens/shortcuts.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

// Draws the whole call workspace for one frame and turns clicks and typed DTMF keys into calls on
// the call model. draw_call_workspace sorts the legs into a WorkspaceFrame, and the drawing
// helpers read that frame and report clicks through frame.act. The model changes only after
// EndChild, so the leg references and pointers in the frame hold during drawing. headline supplies
// the three texts at the top of the focused card, and draw_active_call_controls is reached only
// when the focused leg is active.
struct Headline {
    std::string title;
    std::string name;
    std::string subtitle;
};

std::string line_text(const CallLeg &leg)
{
    return std::to_string(leg.line + 1);
}

// The badge title, name and subtitle of the focused call's card.
Headline headline(const NorvoApp &app, const WorkspaceFrame &frame)
{
    // The conference test comes before the state switch, so the focused leg's own state and hold
    // flag don't affect the title of a conference.
    const CallLeg &leg = frame.focused;
    const std::string timer = leg.timer(frame.now);
    if (frame.conference) {
        std::string names;
        // Only legs flagged as conference are named; another active call stays out. Two peers
        // "100" and "102" give "100 + 102".
        for (const CallLeg *l : frame.active)
            if (l->conference)
                names += (names.empty() ? "" : " + ") + l->peer;
        return {"CONFÉRENCE À 3 — SRTP ACTIF", names, "Durée " + timer + " · Tout le monde s'entend"};
    }
    const std::string n = line_text(leg);
    switch (leg.state) {
    case LegState::Incoming:
        return {"APPEL ENTRANT SÉCURISÉ — LIGNE " + n + " (TLS + SRTP)", leg.peer,
                "Afficheur CNAM vérifié · File principale"};
    case LegState::Outgoing:
        return {"COMPOSITION EN COURS — LIGNE " + n + "…", leg.peer, "Négociation TLS 5061 + SRTP SDES…"};
    case LegState::Ringing:
        return {"SONNERIE EN COURS — LIGNE " + n + "…", leg.peer, "En attente de réponse du correspondant"};
    case LegState::Active:
        break;
    }
    // Only an active leg gets here, so a hold flag can't hide an incoming, outgoing or ringing
    // title.
    if (leg.on_hold)
        return {"EN ATTENTE — LIGNE " + n, leg.peer,
                "Durée " + timer + " · Le correspondant entend la musique d'attente"};
    return {"APPEL EN COURS HD — LIGNE " + n + " (SRTP ACTIF)", leg.peer,
            "Durée " + timer + " · " + leg.codec_info + " · " + app.media_info};
}

// Colour of a leg's status in the calls card.
ImU32 status_colour(const CallLeg &leg)
{
    switch (leg.state) {
    case LegState::Incoming:
    case LegState::Outgoing:
    case LegState::Ringing:
        return ACCENT;
    case LegState::Active:
        break;
    }
    if (!leg.conference && leg.on_hold)
        return WARNING;
    return SUCCESS;
}

// Text at a size, centred in the content `width` starting at `left`, and
// recorded under its own text for tests.
void centred_text(const std::string &s, float size, bool bold, ImU32 colour, float left, float width)
{
    // Text wider than the space starts at `left` rather than at a negative offset. With a width of
    // 500, a text of 300 starts 100 points in and one of 600 starts at 0.
    ImGui::SetCursorPosX(left + std::max(0.0f, (width - ui::text_width(s, size, bold)) / 2));
    ui::text(s, size, bold, colour);
    ui::note_item(s);
}

// Fills the card's width: the content width the space left allows.
float full_width(float margin)
{
    return std::max(1.0f, ImGui::GetContentRegionAvail().x - 2 * margin);
}

void draw_waiting_banner(WorkspaceFrame &frame, const CallLeg &leg)
{
    Card banner({.fill = HOVER_BG,
                 .outline = WARNING,
                 .outline_width = 2.0f,
                 .rounding = 12.0f,
                 .margin = {16, 16, 16, 16},
                 .width = full_width(16)});
    const float left = ImGui::GetCursorPosX();
    const std::string caption = "APPEL EN ATTENTE — LIGNE " + line_text(leg);
    ui::text(caption, 11.5f, true, WARNING);
    // The leg id after "##" tells apart the items recorded for several waiting calls.
    ui::note_item(caption + "##" + leg.id);
    ui::text(leg.peer, 20, true, TEXT);
    gap(8);
    // Both buttons need 270 + 8 + 120 = 398 points; in a narrower banner the second one wraps to
    // the next line.
    WrappingRow row(left, 0, left + banner.inner_width(), 8);
    row.next(270);
    if (icon_button(Icon::Phone, "Répondre et mettre en attente##" + leg.id, 270, 38, SUCCESS, WHITE).clicked)
        frame.act(CallAction::Answer{leg.id});
    shortcut_tooltip(shortcut_hint(ShortcutAction::Answer));
    row.next(120);
    if (icon_button(Icon::Close, "Refuser##" + leg.id, 120, 38, DANGER, WHITE).clicked)
        frame.act(CallAction::Hangup{leg.id});
    shortcut_tooltip(shortcut_hint(ShortcutAction::Decline));
}

// Places each part at an offset from the row's starting cursor, with `x` moving right past the
// name and the status, then reserves the row's full height as one item.
void draw_call_row(WorkspaceFrame &frame, const CallLeg &leg, float width)
{
    constexpr float row_height = 30;
    const ImVec2 origin = ImGui::GetCursorPos();
    auto place = [&origin](float x, float y) { ImGui::SetCursorPos(ImVec2(origin.x + x, origin.y + y)); };

    const ImU32 colour = status_colour(leg);
    place(0, (row_height - 10) / 2);
    ImGui::Dummy(ImVec2(10, 10));
    // Draw lists take screen coordinates while SetCursorPos takes window coordinates, so the
    // circle is positioned from the rectangle of the dummy item.
    const ImVec2 dot = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + 5, dot.y + 5), 5.0f, colour);

    float x = 18;
    place(x, (row_height - 14.5f) / 2);
    ui::text(leg.peer, 14.5f, true, TEXT);
    x += ui::text_width(leg.peer, 14.5f, true) + 8;
    std::string status = leg_status(leg);
    if (leg.state == LegState::Active)
        status += " · " + leg.timer(frame.now);
    place(x, (row_height - 12.5f) / 2);
    ui::text(status, 12.5f, false, colour);
    ui::note_item(status + "##" + leg.id);
    x += ui::text_width(status, 12.5f, false) + 8;

    const bool resumable = !frame.conference && leg.state == LegState::Active && leg.on_hold;
    // The buttons sit at the right edge unless the text reaches that far. The 128 is the resume
    // button (120) and its gap (8), which go left of the hang-up button. At a width of 600,
    // hang-up starts at 476 and resume at 348; if the text ends with x = 400, they move to 528 and
    // 400.
    float button_x = std::max(x + (resumable ? 128 : 0), width - 124);
    place(button_x, 0);
    if (icon_button(Icon::Close, "Raccrocher##" + leg.id, 124, row_height, PAGE_BG, DANGER, BORDER).clicked)
        frame.act(CallAction::Hangup{leg.id});
    if (resumable) {
        place(button_x - 8 - 120, 0);
        if (icon_button(Icon::Play, "Reprendre##" + leg.id, 120, row_height, SUCCESS, WHITE).clicked)
            frame.act(CallAction::Resume{leg.id});
    }
    // Returning to the origin and claiming the whole row makes the next row start below this one,
    // wherever the last button left the cursor.
    ImGui::SetCursorPos(origin);
    ImGui::Dummy(ImVec2(width, row_height));
}

void draw_calls_card(WorkspaceFrame &frame)
{
    Card card({.fill = WHITE, .outline = BORDER, .rounding = 12.0f, .margin = {14, 14, 14, 14},
               .width = full_width(14)});
    const char *title = frame.conference ? "CONFÉRENCE À 3 — PARTICIPANTS" : "VOS APPELS";
    ui::text(title, 11, true, MUTED);
    ui::note_item(title);
    gap(6);
    for (const CallLeg *leg : frame.call_legs) {
        draw_call_row(frame, *leg, card.inner_width());
        gap(4);
    }
}

void draw_badge(const std::string &title, float left, float width)
{
    // The 28 is the card's margin of 14 on each side. A title of 272 points makes a badge of 300,
    // which starts 100 points in when the width is 500.
    const float badge = ui::text_width(title, 12, true) + 28;
    ImGui::SetCursorPosX(left + std::max(0.0f, (width - badge) / 2));
    Card frame({.fill = HOVER_BG, .rounding = 20.0f, .margin = {14, 5, 14, 5}});
    ui::text(title, 12, true, ACCENT_PRESSED);
    ui::note_item(title);
}

// In a conference the button ends all the calls and returns early; otherwise it ends the focused
// one alone.
void draw_hangup(WorkspaceFrame &frame, float left, float width)
{
    ImGui::SetCursorPosX(left + std::max(0.0f, (width - 340) / 2));
    if (frame.conference) {
        if (centered_icon_button(Icon::Close, "Terminer la conférence (raccrocher tout)", 340, 44, DANGER, WHITE)
                .clicked)
            frame.act(CallAction::HangupAll{});
        shortcut_tooltip(shortcut_hint(ShortcutAction::Hangup));
        return;
    }
    // call_legs leaves out incoming calls, so one connected call with another one waiting still
    // gets the "libérer la ligne" label.
    const char *label =
        frame.call_legs.size() <= 1 ? "Raccrocher et libérer la ligne" : "Raccrocher cet appel";
    if (centered_icon_button(Icon::Close, label, 340, 44, DANGER, WHITE).clicked)
        frame.act(CallAction::Hangup{frame.focused.id});
    shortcut_tooltip(shortcut_hint(ShortcutAction::Hangup));
}

void draw_focused_card(NorvoApp &app, WorkspaceFrame &frame)
{
    Card card({.fill = WHITE,
               .outline = ACCENT,
               .outline_width = 2.0f,
               .rounding = 14.0f,
               .margin = {24, 24, 24, 24},
               .width = full_width(24)});
    const float left = ImGui::GetCursorPosX();
    const float width = card.inner_width();
    const CallLeg &leg = frame.focused;

    const Headline h = headline(app, frame);
    draw_badge(h.title, left, width);
    gap(10);
    centred_text(h.name, 28, true, TEXT, left, width);
    // The bars are drawn only for a single conversation in progress; a held call or a conference
    // shows its subtitle alone.
    const bool measured = leg.state == LegState::Active && !frame.conference && !leg.on_hold;
    if (measured) {
        // The quality bars follow the codec summary, the pair centred together.
        const float bars_gap = 10;
        // The bars' width and the gap must be part of the sum, or the pair would sit too far
        // right.
        const float row = ui::text_width(h.subtitle, 14, false) + bars_gap + quality_bars_width();
        ImGui::SetCursorPosX(left + std::max(0.0f, (width - row) / 2));
        ui::text(h.subtitle, 14, false, MUTED);
        ui::note_item(h.subtitle);
        ImGui::SameLine(0, bars_gap);
        draw_quality_bars(leg.quality);
        const std::string warning = quality_warning(leg, frame.now);
        if (!warning.empty())
            centred_text(warning, 13, true, DANGER, left, width);
    }
    else {
        centred_text(h.subtitle, 14, false, MUTED, left, width);
    }
    gap(18);

    switch (leg.state) {
    case LegState::Incoming:
        // The 360 is both buttons and the space between them: 172 + 16 + 172.
        ImGui::SetCursorPosX(left + std::max(0.0f, (width - 360) / 2));
        if (centered_icon_button(Icon::Phone, "Répondre", 172, 46, SUCCESS, WHITE).clicked)
            frame.act(CallAction::Answer{leg.id});
        shortcut_tooltip(shortcut_hint(ShortcutAction::Answer));
        ImGui::SameLine(0, 16);
        if (centered_icon_button(Icon::Close, "Refuser", 172, 46, DANGER, WHITE).clicked)
            frame.act(CallAction::Hangup{leg.id});
        shortcut_tooltip(shortcut_hint(ShortcutAction::Decline));
        // An unanswered call stops here, so mute, hold, transfer and the keypad are never drawn
        // for it.
        return;
    case LegState::Outgoing:
    case LegState::Ringing:
        ImGui::SetCursorPosX(left + std::max(0.0f, (width - 260) / 2));
        if (centered_icon_button(Icon::Close, "Annuler l'appel", 260, 44, DANGER, WHITE).clicked)
            frame.act(CallAction::Hangup{leg.id});
        shortcut_tooltip(shortcut_hint(ShortcutAction::Hangup));
        return;
    case LegState::Active:
        break;
    }
    draw_active_call_controls(app, frame, width);
    gap(16);
    draw_hangup(frame, left, width);
}

}  // namespace

WrappingRow::WrappingRow(float left, float indent, float right, float spacing)
    : left_(left), indent_(indent), right_(right), spacing_(spacing)
{
}

// SameLine first moves the cursor to where the button would go, and the button wraps if its right
// edge would pass right_. With left 16, right 316 and spacing 8, a 270-point button puts the next
// one at 294; at 120 wide it would end at 414, so it goes to a new line. The first button never
// wraps, and wrapped lines drop the indent.
void WrappingRow::next(float width)
{
    if (first_) {
        first_ = false;
        ImGui::SetCursorPosX(left_ + indent_);
        return;
    }
    ImGui::SameLine(0, spacing_);
    if (ImGui::GetCursorPosX() + width > right_) {
        ImGui::NewLine();
        ImGui::SetCursorPosX(left_);
    }
}

void draw_call_workspace(NorvoApp &app)
{
    const std::optional<std::string> focused_id = app.calls.focused_id();
    // An id that matches no leg is treated like no focus at all, and nothing is drawn.
    const CallLeg *focused = focused_id ? app.calls.leg(*focused_id) : nullptr;
    if (focused == nullptr)
        return;
    // During a connected call, keys typed outside the fields are DTMF, with their
    // tone, as on the DTMF keypad.
    const std::string dtmf_keys =
        keyboard_free() && focused->state == LegState::Active ? typed_among("0123456789*#") : std::string();
    // Copied because the keys are sent after the pending action, which may change the legs that
    // `focused` points into.
    const std::string call_id = focused->id;

    // The time is read once, so the timers drawn in this frame agree with each other.
    WorkspaceFrame frame{.focused = *focused, .now = app.calls.now()};
    std::size_t in_conference = 0;
    // The groups overlap: an active leg is in both call_legs and active, while a focused incoming
    // leg is in none of them.
    for (const CallLeg &leg : app.calls.legs) {
        if (leg.state == LegState::Incoming && leg.id != focused->id)
            frame.waiting.push_back(&leg);
        if (leg.state != LegState::Incoming)
            frame.call_legs.push_back(&leg);
        if (leg.state == LegState::Active)
            frame.active.push_back(&leg);
        if (leg.conference)
            ++in_conference;
    }
    // One leg still flagged after the others have left is an ordinary call again; it takes two to
    // show the conference.
    frame.conference = in_conference > 1;

    if (ImGui::BeginChild("##call_workspace", ImVec2(0, 0))) {
        if (app.calls.notice) {
            ui::text_wrapped(*app.calls.notice, 13, true, DANGER);
            ui::note_item(*app.calls.notice);
            gap(8);
        }
        if (app.calls.audio_problem) {
            ui::text_wrapped(*app.calls.audio_problem, 13, true, WARNING);
            ui::note_item(*app.calls.audio_problem);
            gap(8);
        }
        for (const CallLeg *leg : frame.waiting) {
            draw_waiting_banner(frame, *leg);
            gap(10);
        }
        // A single call beside waiting ones needs no list: the banners and the focused card
        // already show them.
        if (frame.call_legs.size() > 1) {
            draw_calls_card(frame);
            gap(10);
        }
        draw_focused_card(app, frame);
    }
    // ImGui requires EndChild after each BeginChild, even one that returned false, so it stays
    // outside the block.
    ImGui::EndChild();

    // The legs the frame points into stay untouched until here.
    if (frame.pending) {
        // Moved out of the frame into a local, so that the action handed to the model is separate
        // from the frame's state.
        const CallAction action = std::move(*frame.pending);
        handle_call_effects(app, app.calls.apply(action));
    }
    // The keys go out one at a time in the order typed, each with its tone when a tone port is
    // set. They don't use frame.act, which keeps a single action and would drop all but the last
    // key.
    for (const char key : dtmf_keys) {
        if (app.ports.play_dtmf)
            app.ports.play_dtmf(key);
        handle_call_effects(app, app.calls.apply(CallAction{CallAction::Dtmf{call_id, static_cast<char32_t>(key)}}));
    }
}

}  // namespace norvo
