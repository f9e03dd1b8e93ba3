/*
 * Turns one frame's registry of labelled widgets into a flat vector of accessible nodes that refer
 * to each other by index. build_access_tree sorts the widgets into drawing order, makes a node for
 * each through node_of, and inserts a node for a list when its first item turns up. A second pass
 * renames fields after their visible labels, which needs all the nodes to be in place already.
 * Nothing is kept between calls.
 */
#include "window/access_tree.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tray_module.h"

namespace norvo {

namespace {

// Unknown widgets are announced as static text, the role that promises no action.
int role_of(ui::ItemRole role)
{
    switch (role) {
    case ui::ItemRole::PushButton: return NORVO_ACCESS_PUSH_BUTTON;
    case ui::ItemRole::CheckBox: return NORVO_ACCESS_CHECK_BOX;
    case ui::ItemRole::TextField: return NORVO_ACCESS_TEXT_FIELD;
    case ui::ItemRole::List: return NORVO_ACCESS_LIST;
    case ui::ItemRole::ListItem: return NORVO_ACCESS_LIST_ITEM;
    case ui::ItemRole::Slider: return NORVO_ACCESS_SLIDER;
    case ui::ItemRole::Unknown:
    case ui::ItemRole::StaticText: break;
    }
    return NORVO_ACCESS_STATIC_TEXT;
}

int pixel(float points, float scale)
{
    return static_cast<int>(std::lround(points * scale));
}

SystrayAccessNode node_of(const std::string &label, const ui::LabeledItem &item, const AccessWindow &window)
{
    // Only the showing bit passes from the window to its widgets; focus is the item's own.
    const std::uint32_t showing = window.states & NORVO_ACCESS_SHOWING;
    SystrayAccessNode node;
    node.key = label;
    node.name = accessible_name(label, item);
    node.value = item.value;
    node.role = role_of(item.role);
    node.states = showing | (item.enabled ? NORVO_ACCESS_ENABLED : 0u) | (item.focused ? NORVO_ACCESS_FOCUSED : 0u) |
                  (item.checked ? NORVO_ACCESS_CHECKED : 0u) | (item.selected ? NORVO_ACCESS_SELECTED : 0u);
    // Rounded as the widget map rounds, in screen pixels.
    node.x = window.x + pixel(item.min.x, window.scale);
    node.y = window.y + pixel(item.min.y, window.scale);
    // The size is the difference of the rounded edges, so neighbours meet without a gap. At scale
    // 1.25 a widget from 10 to 21 points runs from pixel 13 to 26, width 13, and the next one
    // starts at 26; rounding its 13.75 on its own would give 14 and an overlap.
    node.width = pixel(item.max.x, window.scale) - pixel(item.min.x, window.scale);
    node.height = pixel(item.max.y, window.scale) - pixel(item.min.y, window.scale);
    // A slider with an empty or reversed range keeps the node's default range and current value.
    if (item.role == ui::ItemRole::Slider && item.minimum < item.maximum) {
        node.minimum = item.minimum;
        node.maximum = item.maximum;
        node.current = item.current;
    }
    return node;
}

// Grows the list's extent over a new item.
void cover(SystrayAccessNode &list, const SystrayAccessNode &item, bool first)
{
    if (first) {
        list.x = item.x;
        list.y = item.y;
        list.width = item.width;
        list.height = item.height;
        return;
    }
    // The far edges are taken before x and y move, since they depend on the old origin. A list at
    // x 10, width 100, joined by an item at x 5, width 50, keeps its right edge at 110 and becomes
    // x 5, width 105.
    const int right = std::max(list.x + list.width, item.x + item.width);
    const int bottom = std::max(list.y + list.height, item.y + item.height);
    list.x = std::min(list.x, item.x);
    list.y = std::min(list.y, item.y);
    list.width = right - list.x;
    list.height = bottom - list.y;
}

}  // namespace

std::string accessible_name(std::string_view label, const ui::LabeledItem &item)
{
    // "Save##dialog" gives "Save", and a label without "##" is returned whole. Only a label that
    // starts with "##" goes on: "##mic_gain" with no given name becomes "Mic gain".
    const std::size_t hashes = label.find("##");
    if (hashes != 0)
        return std::string(label.substr(0, hashes));
    if (!item.name.empty())
        return item.name;
    // An id alone: its words, the first capitalised.
    std::string name(label.substr(2));
    for (char &c : name) {
        if (c == '_')
            c = ' ';
    }
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::string list_key(std::string_view heading)
{
    return "##liste " + std::string(heading);
}

SystrayAccessTree build_access_tree(const LabeledItems &items, const AccessWindow &window)
{
    SystrayAccessTree tree;
    tree.title = window.title;
    tree.states = window.states;
    tree.x = window.x;
    tree.y = window.y;
    tree.width = window.width;
    tree.height = window.height;

    // The registry is a map sorted by label, so drawing order has to be restored; pointers avoid
    // copying the items.
    std::vector<const LabeledItems::value_type *> drawn;
    drawn.reserve(items.size());
    for (const auto &entry : items)
        drawn.push_back(&entry);
    std::stable_sort(drawn.begin(), drawn.end(),
                     [](const auto *a, const auto *b) { return a->second.order < b->second.order; });

    std::map<std::string, int, std::less<>> lists;  // heading → its object's index
    // These views borrow the registry's own keys, which outlive the call.
    std::map<std::string_view, int> placed;         // label → its object's index
    tree.nodes.reserve(drawn.size());
    for (const auto *entry : drawn) {
        const auto &[label, item] = *entry;
        SystrayAccessNode node = node_of(label, item, window);
        if (!item.list.empty()) {
            // The index stored is the one the list's node gets from the push_back just below.
            // Widget A followed by B and C in one list gives A at 0, the list at 1, and B and C at
            // 2 and 3, both with parent 1.
            auto [at, added] = lists.try_emplace(item.list, static_cast<int>(tree.nodes.size()));
            if (added) {
                SystrayAccessNode list;
                list.key = list_key(item.list);
                list.name = item.list;
                list.role = NORVO_ACCESS_LIST;
                list.states = (window.states & NORVO_ACCESS_SHOWING) | NORVO_ACCESS_ENABLED;
                tree.nodes.push_back(std::move(list));
            }
            node.parent = at->second;
            // Must run before the node is moved into the tree. The list is looked up by index each
            // time because push_back may move the nodes: the reserve above does not count list
            // nodes.
            cover(tree.nodes[static_cast<std::size_t>(node.parent)], node, added);
        }
        placed.emplace(label, static_cast<int>(tree.nodes.size()));
        tree.nodes.push_back(std::move(node));
    }

    // A field with a visible label beside it is named by that label.
    for (const auto *entry : drawn) {
        const auto &[label, item] = *entry;
        if (item.labelled_by.empty())
            continue;
        // A label that was not drawn this frame leaves the field with its own name.
        const auto by = placed.find(item.labelled_by);
        if (by == placed.end())
            continue;
        SystrayAccessNode &node = tree.nodes[static_cast<std::size_t>(placed.at(label))];
        node.labelled_by = by->second;
        node.name = tree.nodes[static_cast<std::size_t>(by->second)].name;
    }
    return tree;
}

}  // namespace norvo
