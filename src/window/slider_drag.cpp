#include "window/slider_drag.h"

#include <algorithm>
#include <cmath>

namespace norvo {

namespace {

bool whole_numbers(const ui::LabeledItem &item)
{
    return std::floor(item.minimum) == item.minimum && std::floor(item.maximum) == item.maximum;
}

// Points per unit of value, from the grab's course.
double points_per_unit(const ui::LabeledItem &item, const ImGuiStyle &style)
{
    const double course = slider_point(item, item.maximum, style).x - slider_point(item, item.minimum, style).x;
    return item.maximum > item.minimum ? course / (item.maximum - item.minimum) : 0;
}

}  // namespace

ImVec2 slider_point(const ui::LabeledItem &item, double value, const ImGuiStyle &style)
{
    // ImGui's slider keeps 2 points of padding at each end; an integer slider's
    // grab is one step wide (at least GrabMinSize), and its centre runs between
    // the ends less half of it.
    constexpr float GRAB_PADDING = 2.0f;
    const float track = item.max.x - item.min.x - 2 * GRAB_PADDING;
    float grab = style.GrabMinSize;
    const double range = item.maximum - item.minimum;
    if (range > 0 && whole_numbers(item))
        grab = std::max(track / static_cast<float>(range + 1), style.GrabMinSize);
    grab = std::min(grab, track);
    const double t = range > 0 ? std::clamp((value - item.minimum) / range, 0.0, 1.0) : 0.0;
    const float x = item.min.x + GRAB_PADDING + grab / 2 + (track - grab) * static_cast<float>(t);
    return {std::round(x), (item.min.y + item.max.y) / 2};
}

double slider_target(const ui::LabeledItem &item, double wanted)
{
    const double in_range = std::clamp(wanted, item.minimum, std::max(item.minimum, item.maximum));
    return whole_numbers(item) ? std::round(in_range) : in_range;
}

bool slider_shows(const ui::LabeledItem &item, double wanted, const ImGuiStyle &style)
{
    return item.current == wanted || std::abs(item.current - wanted) * points_per_unit(item, style) < 0.5;
}

float slider_drag_x(const ui::LabeledItem &item, double wanted, float x, const ImGuiStyle &style)
{
    const double off = (wanted - item.current) * points_per_unit(item, style);
    const auto move = static_cast<float>(std::max(1.0, std::floor(std::abs(off))));
    return std::clamp(x + (wanted > item.current ? move : -move), std::floor(item.min.x), std::ceil(item.max.x));
}

}  // namespace norvo
