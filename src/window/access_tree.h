// The accessible tree of one frame, built from the labelled-widget registry:
// the widgets in the order the frame drew them (reading order), those drawn in
// a list grouped under an object for the list, text fields named by the label
// beside them. No window or display is needed, so tests build it from a
// registry snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "systray.h"
#include "ui/ui.h"

namespace norvo {

// The window the frame was drawn in, in screen pixels.
struct AccessWindow {
    std::string title = {};
    std::uint32_t states = 0;  // NORVO_ACCESS_SHOWING, NORVO_ACCESS_FOCUSED
    int x = 0, y = 0, width = 0, height = 0;
    float scale = 1.0f;  // pixels per point
};

using LabeledItems = std::map<std::string, ui::LabeledItem, std::less<>>;

// The tree of `items`: every item once, in reading order, each list's object
// just before its first item and holding them all.
SystrayAccessTree build_access_tree(const LabeledItems &items, const AccessWindow &window);

// A widget's accessible name: its label's visible part (before "##"), else
// what the call site gave (an icon's meaning, a field's hint), else its id.
std::string accessible_name(std::string_view label, const ui::LabeledItem &item);

// The key of the object standing for the list of `heading` (no widget's label).
std::string list_key(std::string_view heading);

}  // namespace norvo
