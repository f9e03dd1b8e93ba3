#include "ui/pixel_snap.h"

#include <cmath>
#include <vector>

namespace norvo::ui {

namespace {

// The distance from `points` to the nearest whole pixel, in points.
float to_whole_pixel(float points, float origin, float scale)
{
    const float pixels = (points - origin) * scale;
    return (std::round(pixels) - pixels) / scale;
}

void snap_list(ImDrawList &list, ImTextureID font_texture, ImVec2 origin, float scale, ImVec2 white)
{
    // The vertices the font texture's commands use. A glyph is four vertices in
    // a row (ImFont::RenderText), the only ones sampling away from the atlas's
    // white texel: the atlas bakes no line textures (NoBakedLines) and shapes
    // all sample the white texel.
    std::vector<bool> textured(static_cast<std::size_t>(list.VtxBuffer.Size), false);
    for (const ImDrawCmd &cmd : list.CmdBuffer) {
        if (cmd.UserCallback != nullptr || cmd.TextureId != font_texture)
            continue;
        for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
            const std::size_t vertex = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
            if (vertex < textured.size())
                textured[vertex] = true;
        }
    }
    ImDrawVert *v = list.VtxBuffer.Data;
    const std::size_t count = textured.size();
    for (std::size_t i = 0; i + 3 < count;) {
        if (!textured[i] || (v[i].uv.x == white.x && v[i].uv.y == white.y)) {
            ++i;
            continue;
        }
        // One shift for the whole quad, from its first corner (its top-left),
        // so rounding never stretches a glyph by a pixel.
        const float dx = to_whole_pixel(v[i].pos.x, origin.x, scale);
        const float dy = to_whole_pixel(v[i].pos.y, origin.y, scale);
        for (std::size_t k = i; k < i + 4; ++k) {
            v[k].pos.x += dx;
            v[k].pos.y += dy;
        }
        i += 4;
    }
}

}  // namespace

void snap_text_to_pixels(ImDrawData &data, ImTextureID font_texture, float scale)
{
    if (!data.Valid || scale <= 0.0f || ImGui::GetCurrentContext() == nullptr)
        return;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int n = 0; n < data.CmdListsCount; ++n)
        snap_list(*data.CmdLists[n], font_texture, data.DisplayPos, scale, white);
}

}  // namespace norvo::ui
