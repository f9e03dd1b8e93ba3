/*
 * Answers, from ImGui's state for the current frame, whether a screen may take keys itself and
 * which ones arrived.
 */
#include "screens/keyboard.h"

#include "ui/ui.h"

namespace norvo {

bool keyboard_free()
{
    return !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup);
}

std::string typed_among(std::string_view accepted)
{
    std::string typed;
    for (const ImWchar c : ImGui::GetIO().InputQueueCharacters) {
        // The range test comes before the cast, which would otherwise cut U+0130 down to 0x30 and
        // let it pass as '0'.
        if (c < 0x80 && accepted.find(static_cast<char>(c)) != std::string_view::npos)
            typed += static_cast<char>(c);
    }
    return typed;
}

bool key_pressed(ImGuiKey key)
{
    // An Enter that pressed the focused widget means nothing more.
    if ((key == ImGuiKey_Enter || key == ImGuiKey_KeyPadEnter) && ui::data().enter_taken)
        return false;
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true);
}

}  // namespace norvo
