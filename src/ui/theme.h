// The application's look: ImGui's light theme with the palette's colours.
#pragma once

#include <imgui.h>

namespace norvo {

// Applies the theme to `style` (the current context's style by default).
void install_theme(ImGuiStyle &style);
inline void install_theme() { install_theme(ImGui::GetStyle()); }

}  // namespace norvo
