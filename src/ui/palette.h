// The colours every screen uses by value.
#pragma once

#include <imgui.h>

namespace norvo {

// Packs channels into ImGui's 32-bit colour at compile time, so the constants below are plain
// integers that draw calls take directly. IM_COL32 shifts without masking: each channel must stay
// within 0..255, or its extra bits spill into a neighbour. Omitted alpha means opaque.
inline constexpr ImU32 rgb(int r, int g, int b, int a = 255)
{
    return IM_COL32(r, g, b, a);
}

inline constexpr ImU32 ACCENT = rgb(0, 174, 229);
inline constexpr ImU32 ACCENT_HOVER = rgb(18, 188, 242);
inline constexpr ImU32 ACCENT_PRESSED = rgb(16, 140, 201);
inline constexpr ImU32 TEXT = rgb(62, 62, 62);
inline constexpr ImU32 MUTED = rgb(100, 116, 139);
inline constexpr ImU32 PAGE_BG = rgb(245, 249, 252);
inline constexpr ImU32 HOVER_BG = rgb(232, 247, 253);
inline constexpr ImU32 BORDER = rgb(220, 229, 238);
inline constexpr ImU32 SUCCESS = rgb(22, 163, 74);
inline constexpr ImU32 DANGER = rgb(220, 38, 38);
inline constexpr ImU32 WARNING = rgb(234, 88, 12);
inline constexpr ImU32 DARK_HOVER = rgb(38, 49, 70);
inline constexpr ImU32 WHITE = rgb(255, 255, 255);
inline constexpr ImU32 TRANSPARENT = rgb(0, 0, 0, 0);

}  // namespace norvo
