// Tab order, Enter and the focus ring, on ImGui's own navigation state (NavId is
// the focused widget): the order is the frame's drawing order, which the screens
// keep to reading order.
#include "ui/focus.h"

#include <algorithm>

#include <imgui_internal.h>

#include "ui/palette.h"

namespace norvo::ui {

namespace {

// Frames a focus request waits for its widget to be drawn (a screen switch
// draws it one frame later).
constexpr int FOCUS_REQUEST_FRAMES = 4;

bool pressed(ImGuiKey key)
{
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true);
}

// The window the keyboard is confined to: an open modal prompt, else an open
// popup (a combo's list) that holds the focus; null for the whole window.
ImGuiWindow *focus_scope()
{
    if (ImGuiWindow *modal = ImGui::GetTopMostPopupModal())
        return modal;
    ImGuiContext &g = *GImGui;
    if (g.NavWindow && (g.NavWindow->RootWindow->Flags & ImGuiWindowFlags_Popup))
        return g.NavWindow->RootWindow;
    return nullptr;
}

std::vector<const TabStop *> stops_in_scope(const std::vector<TabStop> &stops)
{
    ImGuiWindow *scope = focus_scope();
    std::vector<const TabStop *> in;
    for (const TabStop &s : stops)
        if (!scope || s.window->RootWindow == scope)
            in.push_back(&s);
    return in;
}

// Scrolls the nearest scrolling window around the stop so that it shows.
void bring_into_view(const TabStop &stop)
{
    const ImRect rect(stop.min, stop.max);
    for (ImGuiWindow *w = stop.window; w; w = w->ParentWindow) {
        if (w->ScrollMax.y > 0 || w->ScrollMax.x > 0) {
            ImGui::ScrollToBringRectIntoView(w, rect);
            return;
        }
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow))
            return;
    }
}

void focus_stop(const TabStop &stop)
{
    ImGuiContext &g = *GImGui;
    if (g.ActiveId != 0 && g.ActiveId != stop.id)
        ImGui::ClearActiveID();
    ImGui::FocusWindow(stop.window);
    ImGui::SetFocusID(stop.id, stop.window);
    stop.window->NavRectRel[g.NavLayer] = ImGui::WindowRectAbsToRel(stop.window, ImRect(stop.min, stop.max));
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    g.NavInputSource = ImGuiInputSource_Keyboard;
    bring_into_view(stop);
    // A field reached by the keyboard takes typing at once, as when tabbing
    // between fields; its widget reads this while it is drawn this frame.
    if (stop.text_field) {
        g.NavActivateInputId = stop.id;
        g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
    }
}

// The stop after (or before) the focused one, wrapping; the first (or last)
// when nothing in scope has the focus.
const TabStop *next_stop(const std::vector<TabStop> &stops, bool backwards)
{
    const std::vector<const TabStop *> in = stops_in_scope(stops);
    if (in.empty())
        return nullptr;
    ImGuiContext &g = *GImGui;
    const ImGuiID current = g.ActiveId != 0 ? g.ActiveId : g.NavId;
    const auto at = std::find_if(in.begin(), in.end(), [current](const TabStop *s) { return s->id == current; });
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    if (at == in.end())
        return backwards ? in.back() : in.front();
    const std::ptrdiff_t i = at - in.begin();
    return in[static_cast<std::size_t>((i + (backwards ? n - 1 : 1)) % n)];
}

const TabStop *stop_of(const std::vector<TabStop> &stops, ImGuiID id)
{
    const auto it = std::find_if(stops.begin(), stops.end(), [id](const TabStop &s) { return s.id == id; });
    return it == stops.end() ? nullptr : &*it;
}

}  // namespace

void apply_keyboard_focus(UiData &d)
{
    ImGuiContext &g = *GImGui;
    const ImGuiIO &io = ImGui::GetIO();
    d.enter_taken = false;

    // ImGui's own tabbing (between text fields only) gives way to ours.
    if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing))
        ImGui::NavMoveRequestCancel();

    if (!d.focus_wanted.empty()) {
        const auto it = d.last_items.find(d.focus_wanted);
        const TabStop *stop = it == d.last_items.end() ? nullptr : stop_of(d.last_tab_stops, it->second.id);
        if (stop) {
            focus_stop(*stop);
            d.focus_wanted.clear();
        } else if (--d.focus_wanted_frames <= 0) {
            d.focus_wanted.clear();
        }
    }

    if (pressed(ImGuiKey_Tab) && !io.KeyCtrl && !io.KeyAlt) {
        if (const TabStop *stop = next_stop(d.last_tab_stops, io.KeyShift))
            focus_stop(*stop);
        return;
    }

    // Enter presses the focused widget as Space does (ImGui 1.86 gives Enter to
    // text fields only), and is then no one else's this frame.
    const bool enter = pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter);
    if (enter && g.ActiveId == 0 && g.NavId != 0 && !g.NavDisableHighlight) {
        const TabStop *stop = stop_of(d.last_tab_stops, g.NavId);
        if (stop && !stop->text_field) {
            g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
            g.NavActivateFlags = ImGuiActivateFlags_None;
            d.enter_taken = true;
        }
    }
}

void request_focus(std::string_view label)
{
    UiData &d = data();
    d.focus_wanted = std::string(label);
    d.focus_wanted_frames = FOCUS_REQUEST_FRAMES;
}

bool focus_ring_shown()
{
    const ImGuiContext &g = *GImGui;
    return g.NavId != 0 && !g.NavDisableHighlight;
}

bool has_focus_ring(std::string_view label)
{
    const LabeledItem *item = find_item(label);
    return item && focus_ring_shown() && GImGui->NavId == item->id;
}

void draw_focus_ring()
{
    if (!focus_ring_shown())
        return;
    const UiData &d = data();
    const TabStop *stop = stop_of(d.tab_stops, GImGui->NavId);
    if (!stop)
        return;
    const float out = FOCUS_RING_GAP + FOCUS_RING_WIDTH;
    ImDrawList *draw = ImGui::GetForegroundDrawList();
    draw->PushClipRect(ImVec2(stop->clip_min.x - out, stop->clip_min.y - out),
                       ImVec2(stop->clip_max.x + out, stop->clip_max.y + out), false);
    // The stroke's middle line, so that its inner edge stands the gap outside.
    const float mid = FOCUS_RING_GAP + FOCUS_RING_WIDTH / 2;
    draw->AddRect(ImVec2(stop->min.x - mid, stop->min.y - mid), ImVec2(stop->max.x + mid, stop->max.y + mid), ACCENT,
                  8.0f + mid, 0, FOCUS_RING_WIDTH);
    draw->PopClipRect();
}

}  // namespace norvo::ui
