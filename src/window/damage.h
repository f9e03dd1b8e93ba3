// Which part of the window a frame changed, from its ImGui draw commands
// against those of the frame on screen, so that only that part is rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

namespace norvo {

// A rectangle of framebuffer pixels, top-left origin, x1 and y1 excluded.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelRect &) const = default;
};

// One triangle of a command: a hash of its three vertices (position, texture
// coordinates, colour) and the pixels it can touch.
struct TrianglePrint {
    std::uint64_t hash = 0;
    PixelRect touched;
};

// What one draw command puts on screen: the scissor the renderer gives it, its
// texture, and its triangles in drawing order. ImGui puts a whole window's
// widgets in one command when they share a clip rectangle and texture, so a
// changed lamp is found among the command's triangles.
struct CommandPrint {
    PixelRect scissor;
    ImTextureID texture = nullptr;
    std::uint64_t hash = 0;  // of all the triangles
    std::vector<TrianglePrint> triangles;
};

// A frame's draw commands, list by list, and the framebuffer they were made for.
struct FramePrint {
    int fb_width = 0, fb_height = 0;
    ImVec2 display_pos{0, 0};
    ImVec2 scale{1, 1};
    bool has_callbacks = false;
    std::vector<std::vector<CommandPrint>> lists;
};

FramePrint frame_print(const ImDrawData &data, int fb_width, int fb_height);

// What must be rendered again to go from `shown` to `now`: nothing (an empty
// rectangle), a region, or std::nullopt for the whole window (a different
// layout of lists and commands, size or scale, or a change too large for a
// partial redraw to pay). Within a command, the triangles between the longest
// common start and the longest common end of the two frames' are the change.
std::optional<PixelRect> frame_damage(const FramePrint &shown, const FramePrint &now);

// The smallest rectangle holding both.
PixelRect unite(const PixelRect &a, const PixelRect &b);

// Narrows every command's clip rectangle to `region`, so that the renderer's
// scissors stay inside it (commands wholly outside are skipped by it). The
// renderer truncates the clip rectangle to whole pixels: the new one is chosen
// so that its scissor is exactly the old scissor within the region. Triangles
// that cannot touch the region are left out of the index buffer.
void limit_to_region(ImDrawData &data, const PixelRect &region, int fb_height);

}  // namespace norvo
