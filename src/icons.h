// The vector icon set and the two custom buttons every screen uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

namespace norvo {

enum class Icon : std::uint8_t {
    Keypad = 0,
    History,
    Contact,
    Voicemail,
    Message,
    Sliders,
    Phone,
    Close,
    Mic,
    MicOff,
    Pause,
    Play,
    Transfer,
    Lock,
    Bell,
    BellOff,
    Clear,
    Plus,
    Send,
    Search,
    Refresh,
    Check,
};

// What a widget did this frame.
struct Response {
    bool clicked = false;
    bool hovered = false;
    bool held = false;  // pointer button held down on it
    ImVec2 min{};
    ImVec2 max{};
};

// Paints the icon centred in [min, max] on the draw list; takes no layout space.
void paint_icon(ImDrawList *draw, ImVec2 min, ImVec2 max, Icon icon, ImU32 colour);

// Reserves a side × side square with hover sensing and paints the icon in it.
Response icon_widget(Icon icon, float side, ImU32 colour);

// A clickable button of exactly width × height: icon at 14 points from the left,
// label at 38, fill chosen by the hover and press rules. Recorded under `label`
// in the label registry (ImGui's "##" suffix keeps two equal labels apart).
Response icon_button(Icon icon, std::string_view label, float width, float height, ImU32 fill, ImU32 foreground,
                     std::optional<ImU32> border = std::nullopt);

// A square button showing only the icon, centred; `label` names it in the label
// registry (and so to tests and assistive technology) without being painted.
Response icon_only_button(Icon icon, std::string_view label, float side, ImU32 fill, ImU32 foreground,
                          std::optional<ImU32> border = std::nullopt);

// The same with icon and label centred as a group, no border.
Response centered_icon_button(Icon icon, std::string_view label, float width, float height, ImU32 fill,
                              ImU32 foreground);

}  // namespace norvo
