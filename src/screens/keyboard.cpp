/*
 * Answers each question from Dear ImGui's input state for the current frame and keeps nothing
 * between frames.
 */
#include "screens/keyboard.h"

namespace norvo {

bool keyboard_free()
{
    return !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup);
}

std::string typed_among(std::string_view accepted)
{
    std::string typed;
    for (const ImWchar c : ImGui::GetIO().InputQueueCharacters) {
        // The range test comes first: U+0131 cut down to a char would pass for the digit 1.
        if (c < 0x80 && accepted.find(static_cast<char>(c)) != std::string_view::npos)
            typed += static_cast<char>(c);
    }
    return typed;
}

bool key_pressed(ImGuiKey key)
{
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true);
}

}  // namespace norvo
