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

struct ImGuiWindow;

namespace norvo::ui {

// What a labelled widget is, for assistive technologies. Unknown: inferred when
// noted (an item without an id is static text, one with an id a push button).
enum class ItemRole : unsigned char { Unknown, StaticText, PushButton, CheckBox, TextField, List, ListItem, Slider };

// What a call site knows of its widget beyond the label.
struct ItemInfo {
    ItemRole role = ItemRole::Unknown;
    bool checked = false;
    bool selected = false;
    std::string_view value = {};  // a text field's text, a slider's value as shown
    std::string_view name = {};   // the name to use when the label shows none (an icon, a hint)
    // A slider's range and position, when it has one (minimum < maximum).
    double minimum = 0;
    double maximum = 0;
    double current = 0;
    // The label (as noted) of the text drawn beside or above a field to name it.
    std::string_view labelled_by = {};
};

inline ItemInfo check_box_item(bool checked)
{
    return {.role = ItemRole::CheckBox, .checked = checked};
}
inline ItemInfo list_item(bool selected)
{
    return {.role = ItemRole::ListItem, .selected = selected};
}
inline ItemInfo text_field_item(std::string_view value, std::string_view hint, std::string_view labelled_by = {})
{
    return {.role = ItemRole::TextField, .value = value, .name = hint, .labelled_by = labelled_by};
}
inline ItemInfo slider_item(std::string_view value, std::string_view name, double minimum = 0, double maximum = 0,
                            double current = 0)
{
    return {.role = ItemRole::Slider,
            .value = value,
            .name = name,
            .minimum = minimum,
            .maximum = maximum,
            .current = current};
}
// A widget whose label shows no text (an icon): `name` says what it is or does.
inline ItemInfo named_item(std::string_view name, ItemRole role = ItemRole::Unknown)
{
    return {.role = role, .name = name};
}

// A labelled widget seen during a frame.
struct LabeledItem {
    ImGuiID id = 0;
    ImVec2 min{};
    ImVec2 max{};
    ItemRole role = ItemRole::Unknown;
    bool checked = false;
    bool selected = false;
    bool enabled = true;
    bool focused = false;  // holds the keyboard focus (navigation or text input)
    std::string value;
    std::string name;
    int order = 0;       // when it was first noted in its frame: reading order
    std::string list;    // the heading of the list it was drawn in (ListScope), else empty
    double minimum = 0;  // a slider's range and position (minimum < maximum when known)
    double maximum = 0;
    double current = 0;
    std::string labelled_by;  // a field's visible label, as noted
};

// A (size, weight) the screens draw, in points; `scripts` adds the Greek,
// Cyrillic, Hebrew and Arabic letters that names and messages may hold.
struct FontKey {
    float size = 0;
    bool bold = false;
    bool scripts = false;
    friend bool operator==(const FontKey &, const FontKey &) = default;
};

struct BakedFont {
    float size = 0;  // points: the font's FontSize, glyph boxes and advances are in points
    bool bold = false;
    bool scripts = false;
    ImFont *font = nullptr;
};

// A widget the keyboard can reach, in the order the frame drew it (reading
// order: side panel, top bar, screen, banners, prompts).
struct TabStop {
    ImGuiID id = 0;
    ImGuiWindow *window = nullptr;  // the window it was drawn in
    ImVec2 min{};
    ImVec2 max{};
    ImVec2 clip_min{};  // the window's clip rectangle, which the focus ring keeps to
    ImVec2 clip_max{};
    bool text_field = false;  // takes typing once reached
};

struct UiData {
    std::vector<BakedFont> fonts;  // empty: every size uses the default font
    float scale = 1.0f;            // pixels per point the fonts are baked for
    std::vector<FontKey> wanted;   // asked for since the last bake and not in the atlas
    std::map<std::string, LabeledItem, std::less<>> items;       // this frame
    std::map<std::string, LabeledItem, std::less<>> last_items;  // the frame before
    std::vector<TabStop> tab_stops;       // this frame, in drawing order
    std::vector<TabStop> last_tab_stops;  // the frame before
    bool enter_taken = false;  // this frame's Enter activated the focused widget
    int noted = 0;                // items noted so far this frame
    std::string list;             // the list being drawn (ListScope), else empty
    std::string focus_wanted;     // label asked to take the focus (focus.h)
    int focus_wanted_frames = 0;  // frames the request still waits for it
};

// Installs `data` on the current context (it must outlive the context's use).
void install(UiData &data);
// The data installed on the current context; asserts that there is one.
UiData &data();

// Fonts are DejaVu Sans and Sans Bold, baked with FreeType at size × scale
// pixels, then described in points (FontSize, glyph boxes, advances divided by
// the scale): layout stays in points while every texel lands on one pixel of a
// window whose ImGui display is points and whose framebuffer scale is `scale`.
// Text is never stretched. The four colour emoji are glyphs of their own.

// The scale a window uses for a monitor content scale (x, y): the larger,
// rounded to a quarter and kept within 1..4.
float window_scale(float xscale, float yscale);

// The (size, weight) pairs the first frames draw (side panel, top bar, dialer,
// provisioning screen); the others are baked when first asked for.
std::vector<FontKey> first_frame_fonts();

// Bakes `keys` at `scale` into the current context's atlas, replacing what it
// held, and sets the default font (13.5 points regular, which must be among the
// keys). Returns false when a font file is missing; the default font then
// stands in. With no keys, bakes first_frame_fonts().
bool bake_fonts(UiData &data, float scale = 1.0f, std::vector<FontKey> keys = {});
// The same into a standalone atlas, without touching any ImGui context, so it
// can run on another thread while the window opens; the caller then creates
// the context on that atlas and stores the fonts in its UiData.
bool bake_fonts_into(ImFontAtlas &atlas, std::vector<BakedFont> &fonts, float scale, const std::vector<FontKey> &keys);
// True when a frame asked for a font the atlas lacks (it was given the nearest).
bool fonts_wanted();
// Rebuilds the current context's atlas with the fonts it has plus the wanted
// ones, at data.scale (change it first to follow a new monitor scale). Between
// frames only; the renderer's font texture must then be made again.
bool rebake_fonts();

// The baked font of `size` (rounded to half a point) and weight. When the
// atlas lacks it, the nearest baked one stands in for this frame and the pair is
// wanted for the next bake (the default font when nothing is baked).
ImFont *font(float size, bool bold = false);
// The same for drawing `text`: a font with the extra scripts when the text
// holds Greek, Cyrillic, Hebrew or Arabic letters.
ImFont *font_for(std::string_view text, float size, bool bold = false);
// True when the text holds a letter of those scripts.
bool needs_scripts(std::string_view text);

// Rewrites the four emoji above U+FFFF (📞 🔔 🟢 🔄) to the code points where the
// baked fonts hold them (U+0080..U+0083, C1 controls no text shows). Other C1
// controls become U+FFFD, drawn as the placeholder; all else is returned as is.
std::string drawable(std::string_view text);
// The code point that stands for emoji `index` (0..3) in drawable text.
inline constexpr ImWchar EMOJI_GLYPH_BASE = 0x0080;

// ImGui's text fields hold 16-bit characters: one typed or pasted above U+FFFF
// (most emoji) is stored as U+FFFD. True when `text` holds U+FFFD, i.e. a
// character that was lost on the way in and cannot be sent as typed.
bool has_lost_character(std::string_view text);

// Text at a size and weight in a colour, as one layout item.
void text(std::string_view s, float size, bool bold, ImU32 colour);
// The same, wrapped at the position pushed with ImGui::PushTextWrapPos, else at
// the available width.
void text_wrapped(std::string_view s, float size, bool bold, ImU32 colour);
// Width of the text on one line.
float text_width(std::string_view s, float size, bool bold);

// Starts a frame of the registry: this frame's items become last_items, and
// the keyboard's Tab, Shift+Tab and Enter are applied to them (focus.cpp).
// Call right after ImGui::NewFrame.
void begin_frame();
// Records the last submitted ImGui item under `label` (the visible part of
// "label##id" is not stripped: tests use the same string the code passes).
// An interactive item (one with an id) also becomes the next tab stop.
void note_item(std::string_view label);
// The same with what the call site knows of the widget (role, state, text).
void note_item(std::string_view label, const ItemInfo &info);
// Widgets noted while one lives belong to the list named `heading` (its visible
// heading); assistive technologies see them grouped under it. Lists do not nest.
class ListScope {
public:
    explicit ListScope(std::string_view heading);
    ~ListScope();
    ListScope(const ListScope &) = delete;
    ListScope &operator=(const ListScope &) = delete;

private:
    std::string outer_;
};
// The item recorded under `label` in the frame before, or null.
const LabeledItem *find_item(std::string_view label);

}  // namespace norvo::ui
