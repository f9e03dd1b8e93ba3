// What the parts of the call workspace share during one frame: the legs sorted
// by role, and the single action the frame may apply once everything is drawn.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "calls/calls.h"

namespace norvo {

struct NorvoApp;

// Shown under a number field (here and in the dialer) whose text holds nothing
// to dial.
inline constexpr std::string_view INVALID_NUMBER_TEXT =
    "Aucun numéro à composer : tapez des chiffres, *, # ou +, ou une adresse SIP.";

// The focused call's quality: five bars coloured by the rating, tooltip with
// the figures, both recorded under the tooltip's text. Drawn on the current line.
void draw_quality_bars(const std::optional<QualityFigures> &quality);
// Width of those bars, in points.
float quality_bars_width();

struct WorkspaceFrame {
    const CallLeg &focused;
    std::vector<const CallLeg *> waiting{};    // incoming, not the focused one
    std::vector<const CallLeg *> call_legs{};  // every leg but the incoming ones
    std::vector<const CallLeg *> active{};
    bool conference = false;                 // more than one leg mixed in
    CallInstant now{};
    std::optional<CallAction> pending{};       // the last control fired wins

    template <class A>
    void act(A action)
    {
        pending = CallAction{std::move(action)};
    }
};

// The available colleagues, each with a blind transfer of the focused call.
void draw_available_colleagues(NorvoApp &app, WorkspaceFrame &frame, float width);

// The space before a row of buttons `group` points wide that centres it in
// `avail`, on a 1/32-point grid.
inline float centring_space(float avail, float group)
{
    return std::round(std::max(avail - group, 0.0f) * 0.5f * 32.0f) / 32.0f;
}

// Lays out buttons side by side, `spacing` apart, the first `indent` points
// right of `left`; a button that would pass `right` starts a new line at `left`
// (window coordinates, as ImGui::GetCursorPosX).
class WrappingRow {
public:
    WrappingRow(float left, float indent, float right, float spacing);
    // Call before drawing each button of the row.
    void next(float width);

private:
    float left_;
    float indent_;
    float right_;
    float spacing_;
    bool first_ = true;
};

// The controls of an active focused call: the controls row, the transfer,
// add-call and DTMF panels, the two-call panel.
void draw_active_call_controls(NorvoApp &app, WorkspaceFrame &frame, float width);

}  // namespace norvo
