// Layout pieces the screens share on top of ImGui: framed boxes (cards), text
// fields bound to std::string, and fixed gaps.
#pragma once

#include <cfloat>
#include <string>
#include <string_view>

#include <imgui.h>

namespace norvo {

struct CardStyle {
    ImU32 fill = 0;
    ImU32 outline = 0;           // none when 0
    float outline_width = 1.0f;
    float rounding = 0.0f;
    ImVec4 margin{0, 0, 0, 0};   // left, top, right, bottom
    float min_width = 0.0f;      // of the content
    float width = 0.0f;          // of the content; 0 lets the content decide
};

// A framed box around everything drawn while it lives. The frame is painted
// behind the content once its size is known.
class Card {
public:
    explicit Card(const CardStyle &style);
    ~Card();
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // Width the content may use: the fixed width, else what is left in the window.
    float inner_width() const { return inner_width_; }

private:
    CardStyle style_;
    ImDrawListSplitter splitter_;
    ImVec2 origin_;
    float inner_width_ = 0.0f;
};

// A single-line field editing `value`. Returns true when Enter was pressed (with
// enter_returns) or the text changed. Recorded under `label` for tests;
// `labelled_by` is the label (as noted) of the text drawn to name the field.
bool input_text(const char *label, std::string &value, std::string_view hint = {}, float width = -1.0f,
                ImGuiInputTextFlags flags = 0, std::string_view labelled_by = {});

// The text cut at a character boundary and ended with "…" so that it fits in
// `max_width` at that size; the text itself when it fits.
std::string fit_text(std::string_view text, float size, bool bold, float max_width);

// One line of text cut with "…" to fit in `max_width` (and in what is left of
// the window's width); the whole text shows in a tooltip while a cut one is
// hovered. Recorded under the whole text for tests.
void fitted_text(std::string_view text, float size, bool bold, ImU32 colour, float max_width = FLT_MAX);

// Vertical space of exactly `points`.
void gap(float points);

}  // namespace norvo
