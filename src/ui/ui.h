// What every screen shares beyond the palette: the baked fonts, text drawing at a
// given size and weight, and the per-frame registry of labelled widgets that lets
// headless tests find and click a widget by its label.
//
// The state lives in a UiData installed on the ImGui context (io.UserData); one
// per context, used on the user-interface thread only.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace norvo::ui {

// A labelled widget seen during a frame.
struct LabeledItem {
    ImGuiID id = 0;
    ImVec2 min{};
    ImVec2 max{};
};

struct BakedFont {
    float size = 0;
    bool bold = false;
    ImFont *font = nullptr;
};

struct UiData {
    std::vector<BakedFont> fonts;                       // empty: every size uses the default font
    std::map<std::string, LabeledItem, std::less<>> items;       // this frame
    std::map<std::string, LabeledItem, std::less<>> last_items;  // the frame before
};

// Installs `data` on the current context (it must outlive the context's use).
void install(UiData &data);
// The data installed on the current context; asserts that there is one.
UiData &data();

// Adds the application's fonts (DejaVu Sans and Sans Bold at every size the
// screens use, plus the four colour emoji as private-use glyphs) to the current
// context's atlas and builds it with FreeType. Call once, before the first frame.
// Returns false when a font file is missing; the default font then stands in.
bool bake_fonts(UiData &data);
// The same into a standalone atlas, without touching any ImGui context, so it
// can run on another thread while the window opens; the caller then creates
// the context on that atlas and stores the fonts in its UiData.
bool bake_fonts_into(ImFontAtlas &atlas, std::vector<BakedFont> &fonts);

// The baked font closest to `size` with that weight (the default font when none).
ImFont *font(float size, bool bold = false);

// Rewrites the four emoji above U+FFFF (📞 🔔 🟢 🔄) to their private-use code
// points, which is how the baked fonts hold them. Other text is returned as is.
std::string drawable(std::string_view text);

// Text at a size and weight in a colour, as one layout item.
void text(std::string_view s, float size, bool bold, ImU32 colour);
// The same, wrapped at the position pushed with ImGui::PushTextWrapPos, else at
// the available width.
void text_wrapped(std::string_view s, float size, bool bold, ImU32 colour);
// Width of the text on one line.
float text_width(std::string_view s, float size, bool bold);

// Starts a frame of the registry: this frame's items become last_items.
void begin_frame();
// Records the last submitted ImGui item under `label` (the visible part of
// "label##id" is not stripped: tests use the same string the code passes).
void note_item(std::string_view label);
// The item recorded under `label` in the frame before, or null.
const LabeledItem *find_item(std::string_view label);

}  // namespace norvo::ui
