// The region a frame changed, found from its draw commands against the last
// frame's, and the clip rectangles that keep the renderer inside it.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "window/damage.h"

namespace norvo {
namespace {

// Frames are written out by hand as lists of coloured quads, turned into ImGui draw data and
// handed to the functions under test. The first test reduces two frames to prints and compares
// those, expecting a pixel rectangle, or nullopt when the whole window has to be redrawn. The
// other two go on from a known region: limit_to_region edits the draw data in place, and the tests
// then read back the surviving indices and the narrowed clip rectangles. The expected clip results
// come from replaying the renderer's own rounding.
constexpr int W = 300, H = 200;

struct Quad {
    float x0, y0, x1, y1;
    ImU32 colour = 0xff000000;
};

struct Command {
    ImVec4 clip{0, 0, W, H};
    std::vector<Quad> quads;
};

// ImDrawData of one list holding the commands, each a run of filled quads.
class Frame {
public:
    // The list takes no shared data: it is filled by hand, not drawn into.
    explicit Frame(std::vector<Command> commands, ImVec2 size = {W, H}) : list_(nullptr)
    {
        for (const Command &command : commands) {
            ImDrawCmd cmd;
            cmd.ClipRect = command.clip;
            // Commands share the list's index buffer, so each starts where the one before ended:
            // after a command of four quads, the next starts at index 24.
            cmd.IdxOffset = static_cast<unsigned>(list_.IdxBuffer.Size);
            for (const Quad &q : command.quads) {
                // VtxOffset stays 0, so indices count from the start of the list: the third quad
                // starts at vertex 8 and adds 8, 9, 10, 8, 10, 11.
                const auto first = static_cast<ImDrawIdx>(list_.VtxBuffer.Size);
                for (const ImVec2 p : {ImVec2(q.x0, q.y0), ImVec2(q.x1, q.y0), ImVec2(q.x1, q.y1), ImVec2(q.x0, q.y1)})
                    list_.VtxBuffer.push_back(ImDrawVert{p, ImVec2(0, 0), q.colour});
                for (int i : {0, 1, 2, 0, 2, 3})
                    list_.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + i));
            }
            cmd.ElemCount = static_cast<unsigned>(list_.IdxBuffer.Size) - cmd.IdxOffset;
            list_.CmdBuffer.push_back(cmd);
        }
        lists_[0] = &list_;
        data_.Valid = true;
        data_.CmdLists = lists_;
        data_.CmdListsCount = 1;
        data_.DisplaySize = size;
        data_.FramebufferScale = ImVec2(1, 1);
    }
    FramePrint print() const
    {
        // The framebuffer scale is 1, so the display size is also the size in pixels.
        return frame_print(data_, static_cast<int>(data_.DisplaySize.x), static_cast<int>(data_.DisplaySize.y));
    }

    ImDrawData &data() { return data_; }
    const ImDrawList &list() const { return list_; }

private:
    ImDrawList list_;
    // Points into this object, as data_ does into this array, so a copied Frame would still refer
    // to the list of its source.
    ImDrawList *lists_[1] = {};
    ImDrawData data_;
};

const std::vector<Quad> ROW = {{10, 10, 290, 30}, {20, 50, 34, 64}, {40, 50, 120, 64}, {20, 80, 34, 94}};

std::vector<Quad> with(std::vector<Quad> quads, std::size_t at, Quad q, bool insert = false)
{
    // Inserting moves the later quads one place on: at 3, the last quad of ROW becomes the fifth.
    if (insert)
        quads.insert(quads.begin() + static_cast<long>(at), q);
    else
        quads[at] = q;
    return quads;
}

struct Case {
    std::string name;
    std::vector<Command> after;
    ImVec2 size;
    std::optional<PixelRect> damage;  // nullopt: the whole window
};

TEST(WindowDamage, RegionOfWhatChangedOrTheWholeWindow)
{
    const std::vector<Command> before = {{.quads = ROW}};
    const Quad lamp_lit{20, 50, 34, 64, 0xff00aee5};
    // An expected rectangle reaches one pixel past the changed quad on each side: 20,50 to 34,64
    // gives 19,49 to 35,65. In the last case the new quad covers 300 by 100 of 300 by 200, half
    // the window.
    const std::vector<Case> cases = {
        {"the same frame", before, {W, H}, PixelRect{}},
        // A lamp's dot in the middle of a window's one command.
        {"one dot's colour", {{.quads = with(ROW, 1, lamp_lit)}}, {W, H}, PixelRect{19, 49, 35, 65}},
        // A longer label: the triangles after it are the same, only shifted in the buffers.
        {"a quad more amid the command", {{.quads = with(ROW, 3, {130, 50, 140, 64}, true)}}, {W, H},
         PixelRect{129, 49, 141, 65}},
        {"a moved clip rectangle", {{.clip = {0, 0, 150, H}, .quads = ROW}}, {W, H}, std::nullopt},
        {"a command more", {{.quads = ROW}, {.quads = {{0, 0, 5, 5}}}}, {W, H}, std::nullopt},
        {"another window size", before, {W + 1, H}, std::nullopt},
        {"a change over a third of the window", {{.quads = with(ROW, 0, {0, 0, 300, 100})}}, {W, H}, std::nullopt},
    };
    // The temporary Frame is gone after this statement, so a print must not depend on the draw
    // data it was taken from.
    const FramePrint shown = Frame(before).print();
    for (const Case &c : cases) {
        const std::optional<PixelRect> got = frame_damage(shown, Frame(c.after, c.size).print());
        // A mismatch ends the test here, because *c.damage may be read below only if both sides
        // hold a rectangle.
        ASSERT_EQ(got.has_value(), c.damage.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(*got, *c.damage) << c.name << ": " << got->x0 << "," << got->y0 << " " << got->x1 << ","
                                       << got->y1;
        }
    }
}

TEST(WindowDamage, OnlyTrianglesThatCanTouchTheRegionAreDrawn)
{
    // The second quad's box, and the fourth quad 16 pixels below it.
    Frame frame({{.quads = ROW}, {.quads = {{0, 150, 300, 200}}}});
    limit_to_region(frame.data(), PixelRect{19, 49, 35, 65}, H);
    const ImDrawList &list = frame.list();
    ASSERT_EQ(list.CmdBuffer.Size, 2);
    // Two triangles are left, those of the second quad: the first quad ends at y 30, the third
    // starts at x 40 and the fourth at y 80, all outside the region.
    EXPECT_EQ(list.CmdBuffer[0].ElemCount, 6u);
    EXPECT_EQ(list.CmdBuffer[1].ElemCount, 0u);
    // The buffer itself shrinks, from 30 indices for five quads to 6.
    EXPECT_EQ(list.IdxBuffer.Size, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list.VtxBuffer[list.IdxBuffer[i]].pos.y >= 50, true);
}

// ImGui's OpenGL 3 renderer turns a clip rectangle into a scissor with these
// truncations; limit_to_region's rectangles must come out of them exactly.
PixelRect scissor_of(const ImVec4 &clip, ImVec2 scale, int fb_height)
{
    const ImVec2 min(clip.x * scale.x, clip.y * scale.y), max(clip.z * scale.x, clip.w * scale.y);
    if (max.x <= min.x || max.y <= min.y)
        return {};
    // The size is truncated by itself, not as a difference of truncated edges, so an edge can land
    // a pixel or more from its own rounding. At scale 1 and height 200, the clip 13.3,7.7 to
    // 201.9,150.2 gives gl_y 49 and height 142, hence rows 9 to 151.
    const int x = static_cast<int>(min.x), gl_y = static_cast<int>(static_cast<float>(fb_height) - max.y);
    const int w = static_cast<int>(max.x - min.x), h = static_cast<int>(max.y - min.y);
    return {x, fb_height - gl_y - h, x + w, fb_height - gl_y};
}

TEST(WindowDamage, ClipRectanglesNarrowedToExactlyTheRegionAtEveryScale)
{
    for (const float scale : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 3.0f}) {
        const int fb_w = static_cast<int>(W * scale), fb_h = static_cast<int>(H * scale);
        for (const ImVec4 clip : {ImVec4(0, 0, W, H), ImVec4(13.3f, 7.7f, 201.9f, 150.2f), ImVec4(100, 100, 101, 101)}) {
            for (const PixelRect region : {PixelRect{0, 0, fb_w, fb_h}, PixelRect{17, 9, 63, 131},
                                           PixelRect{fb_w - 37, fb_h - 11, fb_w, fb_h}}) {
                // Taken before limit_to_region runs, since that overwrites the command's clip
                // rectangle.
                const PixelRect full = scissor_of(clip, ImVec2(scale, scale), fb_h);
                // Where clip and region are apart, a left edge ends up past its right one, such as
                // x 100 to 63, and the rectangle counts as empty.
                const PixelRect want{std::max(full.x0, region.x0), std::max(full.y0, region.y0),
                                     std::min(full.x1, region.x1), std::min(full.y1, region.y1)};
                ImDrawList list(nullptr);  // filled by hand: no shared data needed
                ImDrawCmd cmd;
                cmd.ClipRect = clip;
                list.CmdBuffer.push_back(cmd);
                ImDrawList *lists[] = {&list};
                ImDrawData data;
                data.CmdLists = lists;
                data.CmdListsCount = 1;
                data.FramebufferScale = ImVec2(scale, scale);
                limit_to_region(data, region, fb_h);
                const PixelRect got = scissor_of(list.CmdBuffer[0].ClipRect, ImVec2(scale, scale), fb_h);
                // An empty result may have any coordinates, so only its emptiness is compared.
                if (want.empty())
                    EXPECT_TRUE(got.empty()) << scale;
                else
                    EXPECT_EQ(got, want) << "scale " << scale << " clip " << clip.x << "," << clip.y << " region "
                                         << region.x0 << "," << region.y0 << ": " << got.x0 << "," << got.y0 << " "
                                         << got.x1 << "," << got.y1;
            }
        }
    }
}

}  // namespace
}  // namespace norvo
