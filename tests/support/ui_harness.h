// Drives ImGui without a window or GL: frames are built and rendered to draw data
// only, with the pointer and keys injected, so a test can click a widget by the
// label its helper recorded in the label registry and read back what was drawn.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "ui/ui.h"

namespace norvo::test {

struct Extent {
    ImVec2 min;
    ImVec2 max;
};

struct UiHarnessOptions {
    ImVec2 display{1040, 660};
    bool bake_fonts = false;  // the application's fonts instead of ImGui's default one
    // Pixels per point, as the window sets it for its monitor: the display is
    // `display` points, the framebuffer display × scale pixels, and the baked
    // fonts are rasterised at that scale.
    float scale = 1.0f;
};

class UiHarness {
public:
    explicit UiHarness(UiHarnessOptions options = {});
    ~UiHarness();
    UiHarness(const UiHarness &) = delete;
    UiHarness &operator=(const UiHarness &) = delete;

    // Runs one frame drawing `draw` (kept for the frames that follow).
    void frame(std::function<void()> draw);
    // Runs `count` more frames with the last drawing function.
    void frame(int count = 1);

    // Hover, press and release at the centre of the widget recorded under `label`,
    // one frame each. False (and a test failure naming the label) when no widget
    // of that label was drawn in the last frame.
    bool click(std::string_view label);
    // Clicks the field, types the UTF-8 text and runs two frames.
    bool type_text(std::string_view label, std::string_view utf8);
    // Moves the pointer to the centre of the widget and runs a frame.
    bool hover(std::string_view label);
    // Key down for one frame, then up for one frame (ImGuiKey_Enter, _Tab, _Backspace…).
    void press_key(ImGuiKey key);
    // Moves the pointer (no frame is run).
    void mouse_at(ImVec2 pos);
    void mouse_down(bool down = true);

    // The draw data of the last frame.
    const ImDrawData &draw_data() const;
    // The colour of the topmost one-colour triangle covering `point` in the last
    // frame (a fill, a glyph, a line), or nothing when nothing was drawn there.
    std::optional<ImU32> colour_at(ImVec2 point) const;
    // Bounds of every vertex drawn in the last frame inside `area` (clipped
    // geometry included), or nothing when no vertex lies there.
    std::optional<Extent> extent_within(ImVec2 min, ImVec2 max) const;

    // The rectangle of the widget recorded under `label` in framebuffer pixels
    // (points × scale), or nothing when no such widget was drawn.
    std::optional<Extent> pixel_rect(std::string_view label) const;

    ui::UiData &ui() { return data_; }
    ImGuiContext *context() const { return context_; }
    bool fonts_baked() const { return fonts_baked_; }

private:
    std::optional<ImVec2> centre_of(std::string_view label);

    ImGuiContext *context_ = nullptr;
    ui::UiData data_;
    std::function<void()> draw_;
    bool fonts_baked_ = false;
};

// A full-display window without decorations, for drawing widgets in tests.
void in_window(const std::function<void()> &draw, const char *name = "##harness");

}  // namespace norvo::test
