// The per-frame registry of labelled widgets, kept in the UiData installed on the
// ImGui context.
#include <imgui_internal.h>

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
}

void note_item(std::string_view label)
{
    LabeledItem item{ImGui::GetItemID(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    data().items.insert_or_assign(std::string(label), item);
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
