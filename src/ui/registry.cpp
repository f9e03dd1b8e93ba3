// The per-frame registry of labelled widgets, kept in the UiData installed on the
// ImGui context.
#include <imgui_internal.h>

#include "ui/focus.h"
#include "ui/ui.h"

namespace norvo::ui {

void install(UiData &data)
{
    ImGui::GetIO().UserData = &data;
}

UiData &data()
{
    auto *installed = static_cast<UiData *>(ImGui::GetIO().UserData);
    IM_ASSERT(installed != nullptr && "norvo::ui::install() was not called on this context");
    return *installed;
}

void begin_frame()
{
    UiData &d = data();
    d.last_items = std::move(d.items);
    d.items.clear();
    d.last_tab_stops = std::move(d.tab_stops);
    d.tab_stops.clear();
    d.noted = 0;
    d.list.clear();
    apply_keyboard_focus(d);
}

void note_item(std::string_view label)
{
    note_item(label, ItemInfo{});
}

void note_item(std::string_view label, const ItemInfo &info)
{
    const ImGuiContext &g = *GImGui;
    LabeledItem item;
    item.id = ImGui::GetItemID();
    item.min = ImGui::GetItemRectMin();
    item.max = ImGui::GetItemRectMax();
    item.role = info.role;
    if (item.role == ItemRole::Unknown)
        item.role = item.id == 0 ? ItemRole::StaticText : ItemRole::PushButton;
    item.checked = info.checked;
    item.selected = info.selected;
    item.enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
    // The keyboard is on the item being typed into, else on the navigation's
    // item of the focused window.
    item.focused = item.id != 0 && (g.ActiveId != 0 ? g.ActiveId == item.id
                                                    : g.NavId == item.id && g.NavWindow == g.CurrentWindow);
    item.value = info.value;
    item.name = info.name;
    item.minimum = info.minimum;
    item.maximum = info.maximum;
    item.current = info.current;
    item.labelled_by = info.labelled_by;
    UiData &d = data();
    item.list = d.list;
    const ImGuiID id = item.id;
    const ImVec2 min = item.min;
    const ImVec2 max = item.max;
    // Noted again (a helper's note refined by its caller), it keeps its place.
    auto [at, added] = d.items.try_emplace(std::string(label));
    item.order = added ? d.noted++ : at->second.order;
    at->second = std::move(item);

    // Interactive items have an id; text and spacing have none.
    if (id == 0 || (g.LastItemData.InFlags & (ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav)) != 0)
        return;
    if (!d.tab_stops.empty() && d.tab_stops.back().id == id)
        return;
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    d.tab_stops.push_back({.id = id,
                           .window = window,
                           .min = min,
                           .max = max,
                           .clip_min = window->ClipRect.Min,
                           .clip_max = window->ClipRect.Max,
                           .text_field = (g.LastItemData.InFlags & ImGuiItemFlags_Inputable) != 0});
}

ListScope::ListScope(std::string_view heading) : outer_(std::move(data().list))
{
    data().list = heading;
}

ListScope::~ListScope()
{
    data().list = std::move(outer_);
}

const LabeledItem *find_item(std::string_view label)
{
    // Between frames (where tests look) `items` holds the frame just drawn; during
    // a frame it holds what was drawn so far, and the frame before has the rest.
    const UiData &d = data();
    if (auto it = d.items.find(label); it != d.items.end())
        return &it->second;
    if (auto it = d.last_items.find(label); it != d.last_items.end())
        return &it->second;
    return nullptr;
}

}  // namespace norvo::ui
