// Text placed on whole device pixels. Layout is in points and text sizes like
// 11.5 points put lines (wrapped ones after the first, or any line at a scale of
// 1.25 or 1.5) between two pixels; the font texture holds one texel per pixel
// and is sampled at the nearest texel, so a glyph drawn between pixels can lose
// or double a row or column. Moving each glyph to the nearest whole pixel after
// the frame is laid out keeps every texel on one pixel.
#pragma once

#include <imgui.h>

namespace norvo::ui {

// Moves every glyph drawn from `font_texture` in `data` so that its top-left
// corner lands on a whole pixel at `scale` pixels per point (and the display
// origin). Glyphs keep their size; nothing else in the frame moves. Between
// ImGui::Render() and the renderer.
void snap_text_to_pixels(ImDrawData &data, ImTextureID font_texture, float scale);

}  // namespace norvo::ui
