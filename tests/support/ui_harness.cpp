/*
 * Tests act on ImGui by writing its io fields; frame() then runs NewFrame, ui::begin_frame(), the
 * stored drawing function and Render, so an injected event has no effect until a frame has run.
 * Labels are looked up in what the last frame recorded, so a widget must have been drawn once
 * before it can be clicked, hovered or measured. The colour and extent readers walk the triangles
 * and vertices that Render left behind. Methods that touch ImGui make the harness's own context
 * current first, since ImGui works on one global context.
 */
#include "ui_harness.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace norvo::test {
namespace {

// GLFW's key codes, which the window's backend puts in io.KeyMap; using the same
// ones keeps key handling identical under test.
void map_keys_like_glfw(ImGuiIO &io)
{
    // press_key() uses these entries as indexes into io.KeysDown, so it can take only keys listed
    // here; ImGui starts the others at -1.
    io.KeyMap[ImGuiKey_Tab] = 258;
    io.KeyMap[ImGuiKey_LeftArrow] = 263;
    io.KeyMap[ImGuiKey_RightArrow] = 262;
    io.KeyMap[ImGuiKey_UpArrow] = 265;
    io.KeyMap[ImGuiKey_DownArrow] = 264;
    io.KeyMap[ImGuiKey_PageUp] = 266;
    io.KeyMap[ImGuiKey_PageDown] = 267;
    io.KeyMap[ImGuiKey_Home] = 268;
    io.KeyMap[ImGuiKey_End] = 269;
    io.KeyMap[ImGuiKey_Insert] = 260;
    io.KeyMap[ImGuiKey_Delete] = 261;
    io.KeyMap[ImGuiKey_Backspace] = 259;
    io.KeyMap[ImGuiKey_Space] = 32;
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
    io.KeyMap[ImGuiKey_A] = 65;
    io.KeyMap[ImGuiKey_C] = 67;
    io.KeyMap[ImGuiKey_V] = 86;
    io.KeyMap[ImGuiKey_X] = 88;
    io.KeyMap[ImGuiKey_Y] = 89;
    io.KeyMap[ImGuiKey_Z] = 90;
}

// The point is inside when it lies on the same side of all three edges, whichever way the triangle
// winds. A zero counts for both signs, so points on an edge are inside. For (0,0), (10,0), (0,10),
// the point (2,2) gives 20, 60, 20 and is inside; (10,10) gives 100, -100, 100 and is outside.
bool inside_triangle(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c)
{
    auto side = [](ImVec2 o, ImVec2 u, ImVec2 v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
    const float d1 = side(p, a, b);
    const float d2 = side(p, b, c);
    const float d3 = side(p, c, a);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

}  // namespace

UiHarness::UiHarness(UiHarnessOptions options)
{
    context_ = ImGui::CreateContext();
    // CreateContext leaves an already current context in place, so the new one has to be selected
    // before its io is touched.
    ImGui::SetCurrentContext(context_);
    ImGuiIO &io = ImGui::GetIO();
    // Without an ini file no window layout carries over from one run to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = options.display;
    io.DisplayFramebufferScale = {options.scale, options.scale};
    io.DeltaTime = 1.0f / 60.0f;
    map_keys_like_glfw(io);
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // as the window has it
    ui::install(data_);
    data_.scale = options.scale;
    // When no fonts are asked for, fonts_baked_ stays false, which also turns off the reruns in
    // frame().
    if (options.bake_fonts)
        fonts_baked_ = ui::bake_fonts(data_, options.scale);
    // The pixels are not used: the call makes ImGui build its font atlas, which NewFrame requires
    // and a renderer backend would normally trigger.
    unsigned char *pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

UiHarness::~UiHarness()
{
    ImGui::DestroyContext(context_);
}

// The function is kept and drawn again by later clicks and key presses, so whatever it captures by
// reference must outlive those frames.
void UiHarness::frame(std::function<void()> draw)
{
    draw_ = std::move(draw);
    frame(1);
}

void UiHarness::frame(int count)
{
    ImGui::SetCurrentContext(context_);
    // The limit of four reruns is shared by the whole call, not given to each frame, so a drawing
    // function that keeps asking for fonts cannot loop for ever.
    int reruns = 0;
    for (int i = 0; i < count; ++i) {
        // Time is simulated: 60 frames make one second for ImGui, however fast the test runs.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ui::begin_frame();
        if (draw_)
            draw_();
        ImGui::Render();
        // As the window does: a frame that asked for fonts the atlas lacks is
        // run again once they are baked.
        if (fonts_baked_ && ui::fonts_wanted() && reruns++ < 4) {
            // Baking waits until after Render because ImGui locks the atlas during a frame.
            // Stepping i back repeats the frame without using up count; if baking fails, that
            // repeat still runs but no later one does.
            fonts_baked_ = ui::rebake_fonts();
            --i;
        }
    }
}

std::optional<ImVec2> UiHarness::centre_of(std::string_view label)
{
    ImGui::SetCurrentContext(context_);
    const ui::LabeledItem *item = ui::find_item(label);
    if (item == nullptr) {
        std::string known;
        for (const auto &[name, unused] : data_.items)
            known += (known.empty() ? "" : ", ") + ("\"" + name + "\"");
        ADD_FAILURE() << "no widget labelled \"" << label << "\" in the last frame; labels drawn: "
                      << (known.empty() ? "none" : known);
        return std::nullopt;
    }
    return ImVec2{(item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2};
}

// Unlike centre_of(), a missing label is not a test failure here. At scale 1.5 a widget from
// (10,20) to (110,50) gives (15,30) to (165,75).
std::optional<Extent> UiHarness::pixel_rect(std::string_view label) const
{
    ImGui::SetCurrentContext(context_);
    const ui::LabeledItem *item = ui::find_item(label);
    if (item == nullptr)
        return std::nullopt;
    const ImVec2 s = ImGui::GetIO().DisplayFramebufferScale;
    return Extent{{item->min.x * s.x, item->min.y * s.y}, {item->max.x * s.x, item->max.y * s.y}};
}

// Press and release need a frame each, because ImGui detects clicks by comparing the button
// between frames. Two calls in a row press three frames apart, 0.05 s, which is within ImGui's
// default double-click time.
bool UiHarness::click(std::string_view label)
{
    const auto centre = centre_of(label);
    if (!centre)
        return false;
    mouse_at(*centre);
    frame();
    mouse_down(true);
    frame();
    mouse_down(false);
    frame();
    return true;
}

bool UiHarness::type_text(std::string_view label, std::string_view utf8)
{
    if (!click(label))
        return false;
    ImGui::SetCurrentContext(context_);
    // Queued characters are dropped at the end of a frame, so they go in after the click's frames
    // have given the field focus. The copy supplies the terminating NUL that a string_view may
    // lack.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
    frame(2);
    return true;
}

bool UiHarness::hover(std::string_view label)
{
    const auto centre = centre_of(label);
    if (!centre)
        return false;
    mouse_at(*centre);
    frame();
    return true;
}

// The frame with the key up lets a second press of the same key count as a new one.
void UiHarness::press_key(ImGuiKey key)
{
    ImGui::SetCurrentContext(context_);
    ImGuiIO &io = ImGui::GetIO();
    const int native = io.KeyMap[key];
    io.KeysDown[native] = true;
    frame();
    io.KeysDown[native] = false;
    frame();
}

void UiHarness::mouse_at(ImVec2 pos)
{
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = pos;
}

void UiHarness::mouse_down(bool down)
{
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDown[0] = down;
}

// At least one frame must have been rendered, and the reference holds only until the next frame
// starts.
const ImDrawData &UiHarness::draw_data() const
{
    ImGui::SetCurrentContext(context_);
    return *ImGui::GetDrawData();
}

// Later triangles are painted over earlier ones, so the last match wins. The colour is the
// vertices' own: nothing is blended and the texture is not read, so a glyph covers its whole quad.
std::optional<ImU32> UiHarness::colour_at(ImVec2 point) const
{
    std::optional<ImU32> found;
    const ImDrawData &dd = draw_data();
    for (int l = 0; l < dd.CmdListsCount; ++l) {
        const ImDrawList &list = *dd.CmdLists[l];
        for (const ImDrawCmd &cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr)
                continue;
            const ImVec4 &clip = cmd.ClipRect;
            if (point.x < clip.x || point.y < clip.y || point.x >= clip.z || point.y >= clip.w)
                continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                // Indexes are relative to the command's VtxOffset: with an offset of 100, index 7
                // means vertex 107.
                const ImDrawVert &a = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
                const ImDrawVert &b = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + 1)])];
                const ImDrawVert &c = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + 2)])];
                // Gradients and anti-aliased fringes, whose vertices differ in colour, are passed
                // over.
                if (a.col == b.col && b.col == c.col && inside_triangle(point, a.pos, b.pos, c.pos))
                    found = a.col;
            }
        }
    }
    return found;
}

// Only vertices count, borders included: a shape that crosses the area with no corner in it adds
// nothing. In an area from (0,0) to (100,100), vertices (10,20), (50,40) and (120,30) give (10,20)
// to (50,40).
std::optional<Extent> UiHarness::extent_within(ImVec2 min, ImVec2 max) const
{
    std::optional<Extent> found;
    const ImDrawData &dd = draw_data();
    for (int l = 0; l < dd.CmdListsCount; ++l) {
        for (const ImDrawVert &v : dd.CmdLists[l]->VtxBuffer) {
            if (v.pos.x < min.x || v.pos.y < min.y || v.pos.x > max.x || v.pos.y > max.y)
                continue;
            if (!found) {
                found = Extent{v.pos, v.pos};
                continue;
            }
            found->min = {std::min(found->min.x, v.pos.x), std::min(found->min.y, v.pos.y)};
            found->max = {std::max(found->max.x, v.pos.x), std::max(found->max.y, v.pos.y)};
        }
    }
    return found;
}

void in_window(const std::function<void()> &draw, const char *name)
{
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // Begin's result is ignored because End must follow it either way.
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    draw();
    ImGui::End();
}

}  // namespace norvo::test
