/*
 * Finds which pixels differ between two ImGui frames and trims a frame's draw data to them.
 * frame_print reduces draw data to hashes and pixel boxes, frame_damage compares two such prints,
 * and limit_to_region rewrites the draw data so that only the resulting region is rendered. The
 * print must be taken before limit_to_region, which changes the clip rectangles and indices it is
 * made from. Both sides rely on renderer_scissor giving the same pixels as the renderer.
 */
#include "window/damage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace norvo {

// An empty rectangle adds nothing; without these checks a default one would stretch the result to
// the origin.
PixelRect unite(const PixelRect &a, const PixelRect &b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

namespace {

// A partial redraw larger than this share of the window is not worth its
// bookkeeping: the whole window is drawn.
constexpr double LARGEST_PARTIAL_SHARE = 1.0 / 3.0;

// Rectangles that do not meet give a reversed result, such as x from 20 to 10, which empty()
// reports as empty.
PixelRect intersect(const PixelRect &a, const PixelRect &b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The scissor ImGui's OpenGL 3 renderer sets for a clip rectangle, computed as
// it does (truncations included), turned to top-left coordinates.
PixelRect renderer_scissor(const ImVec4 &clip, ImVec2 off, ImVec2 scale, int fb_height)
{
    const ImVec2 min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
    const ImVec2 max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
    // The renderer skips such a command, so it touches no pixels.
    if (max.x <= min.x || max.y <= min.y)
        return {};
    const int x = static_cast<int>(min.x);
    // GL counts rows from the bottom, and offset and height are truncated separately, so the edges
    // are not simply the clip's rounded down. With a height of 100, a clip from y 20.3 to 60.8
    // gives gl_y 39 and h 40, which is rows 21 to 61 from the top.
    const int gl_y = static_cast<int>(static_cast<float>(fb_height) - max.y);
    const int w = static_cast<int>(max.x - min.x);
    const int h = static_cast<int>(max.y - min.y);
    return {x, fb_height - gl_y - h, x + w, fb_height - gl_y};
}

// Continues the hash in h, so calls can be chained. It reads raw bytes, padding included; ImGui's
// default vertex, two float pairs and a 32-bit colour, has none.
void mix(std::uint64_t &h, const void *bytes, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;  // FNV-1a
}

// Reads the display position, scale and height from the frame, which must be set before the first
// command is printed.
CommandPrint command_print(const ImDrawList &list, const ImDrawCmd &cmd, const FramePrint &frame)
{
    CommandPrint print;
    print.scissor = renderer_scissor(cmd.ClipRect, frame.display_pos, frame.scale, frame.fb_height);
    print.texture = cmd.TextureId;
    std::uint64_t all = 1469598103934665603ull;
    // Keeps a command's range within the index buffer.
    const unsigned end = std::min<unsigned>(cmd.IdxOffset + cmd.ElemCount, static_cast<unsigned>(list.IdxBuffer.Size));
    print.triangles.reserve(cmd.ElemCount / 3);
    const auto px = [](float v, float off, float s) { return (v - off) * s; };
    for (unsigned i = cmd.IdxOffset; i + 3 <= end; i += 3) {
        std::uint64_t h = 1469598103934665603ull;
        float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
        for (unsigned k = i; k < i + 3; ++k) {
            // Indices are relative to the command's vertex offset, and one that points past the
            // vertex buffer is skipped.
            const unsigned v = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(k)];
            if (v >= static_cast<unsigned>(list.VtxBuffer.Size))
                continue;
            const ImDrawVert &vert = list.VtxBuffer[static_cast<int>(v)];
            mix(h, &vert, sizeof vert);
            min_x = std::min(min_x, vert.pos.x);
            min_y = std::min(min_y, vert.pos.y);
            max_x = std::max(max_x, vert.pos.x);
            max_y = std::max(max_y, vert.pos.y);
        }
        TrianglePrint &triangle = print.triangles.emplace_back();
        triangle.hash = h;
        // Chaining the triangles' hashes in order makes the command's hash change when triangles
        // swap places, which matters where they overlap.
        mix(all, &h, sizeof h);
        // False when no vertex was read: the bounds are still infinite, and the triangle keeps an
        // empty rectangle.
        if (min_x <= max_x && min_y <= max_y) {
            // Every pixel a triangle covers is within its vertices' box, rounded
            // out (a pixel more each side for safety), and within the scissor.
            const PixelRect box{
                static_cast<int>(std::floor(px(min_x, frame.display_pos.x, frame.scale.x))) - 1,
                static_cast<int>(std::floor(px(min_y, frame.display_pos.y, frame.scale.y))) - 1,
                static_cast<int>(std::ceil(px(max_x, frame.display_pos.x, frame.scale.x))) + 1,
                static_cast<int>(std::ceil(px(max_y, frame.display_pos.y, frame.scale.y))) + 1,
            };
            triangle.touched = intersect(box, print.scissor);
            // Empty results can hold different numbers; one common value lets command_damage
            // compare them as equal.
            if (triangle.touched.empty())
                triangle.touched = {};
        }
    }
    print.hash = all;
    return print;
}

// Covers the triangles from `from` up to but not including `to`; an empty range gives an empty
// rectangle.
PixelRect touched_by(const std::vector<TrianglePrint> &triangles, std::size_t from, std::size_t to)
{
    PixelRect touched;
    for (std::size_t t = from; t < to; ++t)
        touched = unite(touched, triangles[t].touched);
    return touched;
}

// The pixels where two versions of a command can differ.
PixelRect command_damage(const CommandPrint &before, const CommandPrint &after)
{
    const std::vector<TrianglePrint> &old_t = before.triangles;
    const std::vector<TrianglePrint> &new_t = after.triangles;
    // The same triangles look different under another scissor or texture, so everything either
    // version touched counts as changed.
    if (before.scissor != after.scissor || before.texture != after.texture)
        return unite(touched_by(old_t, 0, old_t.size()), touched_by(new_t, 0, new_t.size()));
    // Triangles drawn the same at the start and at the end of both draw
    // alike; those between them may not.
    std::size_t head = 0;
    const std::size_t shorter = std::min(old_t.size(), new_t.size());
    while (head < shorter && old_t[head].hash == new_t[head].hash && old_t[head].touched == new_t[head].touched)
        ++head;
    std::size_t tail = 0;
    // The tail may not reach into the head, or repeated triangles would be counted twice. Old A B
    // and new A X B give head 1 and tail 1, leaving only X. Old A A and new A A A give head 2 and
    // tail 0, leaving the third A.
    while (tail < shorter - head && old_t[old_t.size() - 1 - tail].hash == new_t[new_t.size() - 1 - tail].hash &&
           old_t[old_t.size() - 1 - tail].touched == new_t[new_t.size() - 1 - tail].touched)
        ++tail;
    // The old triangles count too: where something vanished or moved away, what lay under it must
    // be drawn again.
    return unite(touched_by(old_t, head, old_t.size() - tail), touched_by(new_t, head, new_t.size() - tail));
}

}  // namespace

FramePrint frame_print(const ImDrawData &data, int fb_width, int fb_height)
{
    FramePrint frame;
    frame.fb_width = fb_width;
    frame.fb_height = fb_height;
    frame.display_pos = data.DisplayPos;
    frame.scale = data.FramebufferScale;
    frame.lists.reserve(static_cast<std::size_t>(data.CmdListsCount));
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList &list = *data.CmdLists[n];
        std::vector<CommandPrint> &commands = frame.lists.emplace_back();
        commands.reserve(static_cast<std::size_t>(list.CmdBuffer.Size));
        for (const ImDrawCmd &cmd : list.CmdBuffer) {
            // What a callback draws cannot be seen in the print, so frame_damage answers with a
            // whole redraw.
            if (cmd.UserCallback != nullptr)
                frame.has_callbacks = true;
            commands.push_back(command_print(list, cmd, frame));
        }
    }
    return frame;
}

std::optional<PixelRect> frame_damage(const FramePrint &shown, const FramePrint &now)
{
    // Pixel boxes can only be compared between frames with the same size, origin and scale, and
    // lists are paired by position.
    if (shown.fb_width != now.fb_width || shown.fb_height != now.fb_height || shown.display_pos.x != now.display_pos.x ||
        shown.display_pos.y != now.display_pos.y || shown.scale.x != now.scale.x || shown.scale.y != now.scale.y ||
        shown.has_callbacks || now.has_callbacks || shown.lists.size() != now.lists.size())
        return std::nullopt;
    PixelRect damage;
    for (std::size_t n = 0; n < now.lists.size(); ++n) {
        const std::vector<CommandPrint> &before = shown.lists[n];
        const std::vector<CommandPrint> &after = now.lists[n];
        if (before.size() != after.size())
            return std::nullopt;
        for (std::size_t i = 0; i < after.size(); ++i) {
            // The scissor and texture are compared apart because the hash covers only the
            // vertices.
            if (before[i].hash == after[i].hash && before[i].scissor == after[i].scissor &&
                before[i].texture == after[i].texture)
                continue;
            damage = unite(damage, command_damage(before[i], after[i]));
        }
    }
    // Triangle boxes carry a pixel of margin and a clip may reach past the window, so the damage
    // is cut to the framebuffer before its area is measured.
    damage = intersect(damage, {0, 0, now.fb_width, now.fb_height});
    if (damage.empty())
        return PixelRect{};
    // Computed in double so that large sizes cannot overflow an int. In a 1200 × 900 window the
    // limit is about 360,000 pixels: a 600 × 400 change is redrawn alone, an 800 × 500 one redraws
    // the window.
    const double area = static_cast<double>(damage.x1 - damage.x0) * (damage.y1 - damage.y0);
    if (area > LARGEST_PARTIAL_SHARE * now.fb_width * now.fb_height)
        return std::nullopt;
    return damage;
}

void limit_to_region(ImDrawData &data, const PixelRect &region, int fb_height)
{
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const auto px = [](float v, float o, float s) { return (v - o) * s; };
    for (int n = 0; n < data.CmdListsCount; ++n) {
        ImDrawList &list = *data.CmdLists[n];
        // Triangles that cannot touch the region are dropped from the index
        // buffer, compacted in place: the software GL would still set up each
        // one before its scissor discards its pixels.
        int write = 0;
        for (ImDrawCmd &cmd : list.CmdBuffer) {
            const PixelRect kept = intersect(renderer_scissor(cmd.ClipRect, off, scale, fb_height), region);
            // Read before IdxOffset is overwritten below. Compacting in place works because
            // commands take their indices in ascending ranges, as ImGui lays them out, so writing
            // never overtakes reading.
            const int first = static_cast<int>(cmd.IdxOffset);
            const int end = std::min(first + static_cast<int>(cmd.ElemCount), list.IdxBuffer.Size);
            cmd.IdxOffset = static_cast<unsigned>(write);
            if (kept.empty()) {
                // A clip without area makes the renderer skip the command. It stays in the list,
                // with no indices.
                cmd.ClipRect = ImVec4(0, 0, 0, 0);
                cmd.ElemCount = 0;
                continue;
            }
            for (int i = first; i + 3 <= end; i += 3) {
                float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
                for (int k = i; k < i + 3; ++k) {
                    const int v = static_cast<int>(cmd.VtxOffset) + list.IdxBuffer[k];
                    if (v >= list.VtxBuffer.Size)
                        continue;
                    const ImVec2 p = list.VtxBuffer[v].pos;
                    min_x = std::min(min_x, p.x);
                    min_y = std::min(min_y, p.y);
                    max_x = std::max(max_x, p.x);
                    max_y = std::max(max_y, p.y);
                }
                const PixelRect box{
                    static_cast<int>(std::floor(px(min_x, off.x, scale.x))) - 1,
                    static_cast<int>(std::floor(px(min_y, off.y, scale.y))) - 1,
                    static_cast<int>(std::ceil(px(max_x, off.x, scale.x))) + 1,
                    static_cast<int>(std::ceil(px(max_y, off.y, scale.y))) + 1,
                };
                if (min_x > max_x || intersect(box, kept).empty())
                    continue;
                // If the first and third of four triangles stay, indices 0 to 2 and 6 to 8 end up
                // at 0 to 5, ElemCount becomes 6 and the next command starts at 6.
                for (int k = i; k < i + 3; ++k)
                    list.IdxBuffer[write++] = list.IdxBuffer[k];
            }
            cmd.ElemCount = static_cast<unsigned>(write) - cmd.IdxOffset;
            // Pixel values the renderer's truncations turn back into exactly
            // `kept`, with margins far above float rounding.
            const float min_x = static_cast<float>(kept.x0) + 0.25f;
            // For columns 10 to 50 the edges are 10.25 and 50.5: the left truncates to 10 and the
            // width of 40.25 to 40.
            const float max_x = static_cast<float>(kept.x1) + 0.5f;
            // The margins are mirrored because the renderer measures from the bottom. For rows 20
            // to 60 of 100 the edges are 19.5 and 59.75, so the offset from the bottom and the
            // height are both 40.25 and truncate to 40.
            const float min_y = static_cast<float>(kept.y0) - 0.5f;
            const float max_y = static_cast<float>(kept.y1) - 0.25f;
            // Undoes the renderer's shift and scaling, putting the pixel values back into ImGui's
            // coordinates.
            cmd.ClipRect = ImVec4(min_x / scale.x + off.x, min_y / scale.y + off.y, max_x / scale.x + off.x,
                                  max_y / scale.y + off.y);
        }
        // Only indices are dropped; the vertices stay where they are, so the kept indices still
        // point at the right ones.
        list.IdxBuffer.resize(write);
    }
}

}  // namespace norvo
