// The vector icon set and the two icon buttons. Nothing is kept between frames:
// every call paints from the geometry below and ImGui's interaction state.
#include "icons.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {
namespace {

// Offsets from the rectangle's centre in units of s = 0.42 × its smaller side.
struct Canvas {
    ImDrawList *draw;
    ImVec2 centre;
    float s;
    ImU32 colour;

    // Y grows downwards, so a negative y lies above the centre. With s = 6.72, at(0.5, -0.5) is
    // 3.36 right of the centre and 3.36 above it.
    ImVec2 at(float x, float y) const { return {centre.x + x * s, centre.y + y * s}; }

    // The ends scale with s but the stroke is in points, so lines keep their thickness at every
    // icon size.
    void line(float x0, float y0, float x1, float y1, float stroke) const
    {
        draw->AddLine(at(x0, y0), at(x1, y1), colour, stroke);
    }
    // A segment count of 0 lets ImGui choose one from the radius.
    void circle(float x, float y, float r, float stroke) const { draw->AddCircle(at(x, y), r * s, colour, 0, stroke); }
    void dot(float x, float y, float r) const { draw->AddCircleFilled(at(x, y), r * s, colour); }
    // Outline of a w × h rectangle centred at (x, y), drawn inside its edge.
    void frame(float x, float y, float w, float h, float radius, float stroke) const
    {
        // The stroke straddles the path it follows, so each edge is pulled in by half of it: 0.9
        // for a 1.8 stroke.
        const float half = stroke / 2;
        const ImVec2 min = at(x - w / 2, y - h / 2);
        const ImVec2 max = at(x + w / 2, y + h / 2);
        draw->AddRect({min.x + half, min.y + half}, {max.x - half, max.y - half}, colour, radius, 0, stroke);
    }
    void block(float x, float y, float w, float h, float radius) const
    {
        draw->AddRectFilled(at(x - w / 2, y - h / 2), at(x + w / 2, y + h / 2), colour, radius);
    }
    // N is deduced from the table, so points can be added or removed without a separate count to
    // keep in step.
    template <std::size_t N>
    void polygon(const float (&xy)[N][2]) const
    {
        ImVec2 points[N];
        for (std::size_t i = 0; i < N; ++i)
            points[i] = at(xy[i][0], xy[i][1]);
        draw->AddConvexPolyFilled(points, static_cast<int>(N), colour);
    }
    // A corner radius of k × s, rounded to whole points.
    float radius(float k) const { return std::clamp(std::round(k * s), 0.0f, 255.0f); }
};

void paint_mic(const Canvas &c)
{
    // The radius factor 0.34 is half the 0.68 width, which rounds the ends into a capsule. Its
    // bottom is at -0.22 + 0.525 = 0.305, just above the stem's start at 0.35.
    c.frame(0, -0.22f, 0.68f, 1.05f, c.radius(0.34f), 1.8f);
    c.line(0, 0.35f, 0, 0.82f, 1.8f);
    c.line(-0.45f, 0.82f, 0.45f, 0.82f, 1.8f);
}

void paint_bell(const Canvas &c)
{
    // The body ends at -0.05 + 0.525 = 0.475, so the wider rim line at 0.5 closes it from below.
    c.frame(0, -0.05f, 1.1f, 1.05f, c.radius(0.45f), 1.8f);
    c.line(-0.72f, 0.5f, 0.72f, 0.5f, 1.8f);
}

void paint(const Canvas &c, Icon icon)
{
    // There is no default case: a new Icon value paints nothing until it gets a case here.
    switch (icon) {
    case Icon::Keypad:
        for (float y : {-0.62f, 0.0f, 0.62f})
            for (float x : {-0.62f, 0.0f, 0.62f})
                c.dot(x, y, 0.16f);
        return;
    case Icon::History:
        c.circle(0, 0, 1.0f, 1.8f);
        c.line(0, 0, 0, -0.55f, 1.8f);
        c.line(0, 0, 0.45f, 0.2f, 1.8f);
        return;
    case Icon::Contact:
        c.circle(0, -0.32f, 0.36f, 1.8f);
        c.frame(0, 0.48f, 1.35f, 0.72f, 4, 1.8f);
        return;
    case Icon::Voicemail:
        // Both circles have radius 0.4 around y = 0, so the line at y = 0.4 touches their lowest
        // points and joins them.
        c.circle(-0.48f, 0, 0.4f, 1.8f);
        c.circle(0.48f, 0, 0.4f, 1.8f);
        c.line(-0.48f, 0.4f, 0.48f, 0.4f, 1.8f);
        return;
    case Icon::Message: {
        // The frame and both text lines are placed relative to m, so changing it moves the whole
        // icon vertically.
        const float m = -0.08f;
        c.frame(0, m, 1.7f, 1.25f, 4, 1.8f);
        c.line(-0.5f, m - 0.18f, 0.5f, m - 0.18f, 1.4f);
        c.line(-0.5f, m + 0.15f, 0.2f, m + 0.15f, 1.4f);
        return;
    }
    case Icon::Sliders: {
        const float left = -0.85f;
        const float length = 1.7f;
        const float ys[] = {-0.55f, 0, 0.55f};
        // Fractions of the track's length, not offsets: 0.30 puts the first knob at -0.85 + 0.30 ×
        // 1.7 = -0.34.
        const float knobs[] = {0.30f, 0.70f, 0.45f};
        for (int i = 0; i < 3; ++i)
            c.line(left, ys[i], left + length, ys[i], 1.4f);
        for (int i = 0; i < 3; ++i)
            c.dot(left + knobs[i] * length, ys[i], 0.22f);
        return;
    }
    case Icon::Phone: {
        const float handset[][2] = {{-0.75f, -0.55f}, {-0.35f, -0.75f}, {-0.10f, -0.25f}, {-0.32f, -0.05f},
                                    {0.05f, 0.32f},   {0.25f, 0.10f},   {0.75f, 0.35f},   {0.55f, 0.75f},
                                    {0.05f, 0.62f},   {-0.62f, -0.05f}};
        c.polygon(handset);
        return;
    }
    case Icon::Close:
        c.line(-0.7f, -0.7f, 0.7f, 0.7f, 2.2f);
        c.line(0.7f, -0.7f, -0.7f, 0.7f, 2.2f);
        return;
    case Icon::Mic:
        paint_mic(c);
        return;
    case Icon::MicOff:
        paint_mic(c);
        c.line(-0.8f, -0.8f, 0.8f, 0.8f, 2.0f);
        return;
    case Icon::Pause:
        c.block(-0.35f, 0, 0.28f, 1.25f, 2);
        c.block(0.35f, 0, 0.28f, 1.25f, 2);
        return;
    case Icon::Play:
        // The corners run clockwise on screen, the winding ImGui's anti-aliased fills expect.
        c.draw->AddTriangleFilled(c.at(-0.45f, -0.65f), c.at(0.65f, 0), c.at(-0.45f, 0.65f), c.colour);
        return;
    case Icon::Transfer:
        // All three strokes end at (0.6, -0.4), the arrow's tip; move them together.
        c.line(-0.7f, 0.2f, 0.6f, -0.4f, 1.8f);
        c.line(0.1f, -0.45f, 0.6f, -0.4f, 1.8f);
        c.line(0.55f, 0.1f, 0.6f, -0.4f, 1.8f);
        return;
    case Icon::Lock:
        c.frame(0, 0.22f, 1.15f, 0.92f, 3, 1.8f);
        // The shackle reaches down to -0.32 + 0.275 = -0.045, past the body's top edge at -0.24,
        // so the two outlines overlap without a gap.
        c.frame(0, -0.32f, 0.65f, 0.55f, c.radius(0.28f), 1.8f);
        return;
    case Icon::Bell:
        paint_bell(c);
        return;
    case Icon::BellOff:
        paint_bell(c);
        c.line(-0.75f, -0.75f, 0.75f, 0.75f, 2.0f);
        return;
    case Icon::Clear:
        c.frame(0, 0, 1.5f, 1.0f, 3, 1.8f);
        c.line(-0.3f, -0.25f, 0.3f, 0.25f, 1.4f);
        c.line(0.3f, -0.25f, -0.3f, 0.25f, 1.4f);
        return;
    case Icon::Plus:
        c.line(-0.65f, 0, 0.65f, 0, 1.8f);
        c.line(0, -0.65f, 0, 0.65f, 1.8f);
        return;
    case Icon::Send: {
        const float arrow[][2] = {{-0.7f, -0.55f}, {0.75f, 0}, {-0.7f, 0.55f}, {-0.35f, 0}};
        c.polygon(arrow);
        return;
    }
    case Icon::Search:
        c.circle(-0.15f, -0.15f, 0.52f, 1.8f);
        // The handle starts on the ring: 0.52 along the diagonal is about 0.37 on each axis, and
        // -0.15 + 0.37 is about 0.22.
        c.line(0.23f, 0.23f, 0.72f, 0.72f, 1.8f);
        return;
    case Icon::Refresh:
        c.circle(0, 0, 0.65f, 1.8f);
        c.line(0.4f, -0.85f, 0.7f, -0.4f, 1.8f);
        c.line(0.7f, -0.4f, 0.15f, -0.4f, 1.8f);
        return;
    case Icon::Check:
        c.line(-0.65f, 0.05f, -0.15f, 0.55f, 2.2f);
        c.line(-0.15f, 0.55f, 0.65f, -0.45f, 2.2f);
        return;
    }
}

// The text shown for an ImGui label: what comes before "##".
std::string_view visible_part(std::string_view label)
{
    // Without "##", find returns npos and substr keeps the whole label; a label that starts with
    // "##" gives an empty text.
    return label.substr(0, label.find("##"));
}

// Text measured with the same font and size it is later painted with, so `width` can be used to
// place it.
struct Label {
    ImFont *font;
    float size;
    std::string text;
    float width;
};

Label layout_label(std::string_view label, float size)
{
    ImFont *f = ui::font(size);
    // Baked fonts are drawn at their own size; the default font is scaled to the one asked.
    const float drawn = ui::data().fonts.empty() ? size : f->FontSize;
    std::string text = ui::drawable(visible_part(label));
    // FLT_MAX and a wrap width of 0 turn off both limits, giving the full unwrapped width.
    // Measured before the text is moved into the result.
    const float width = f->CalcTextSizeA(drawn, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
    return {f, drawn, std::move(text), width};
}

void paint_label(ImDrawList *draw, const Label &label, ImVec2 pos, ImU32 colour)
{
    draw->AddText(label.font, label.size, pos, colour, label.text.data(), label.text.data() + label.text.size());
}

// Reserves a clickable width × height rectangle for `label` and runs ImGui's
// button logic on it. `visible` is false when the rectangle is clipped away.
struct Reserved {
    Response response;
    bool visible = false;
};

Reserved reserve_button(std::string_view label, float width, float height)
{
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    // ImGui sets SkipItems when the window's contents need no layout. The result then has an empty
    // rectangle, nothing is reserved and the label is not noted.
    if (window->SkipItems)
        return {};
    // The whole label is hashed, "##" suffix included, so "OK##a" and "OK##b" look alike but keep
    // separate press states.
    const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
    // Read before ItemSize, which moves the cursor past the button.
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, {pos.x + width, pos.y + height});
    // Space is taken even for a clipped button, so the layout does not shift as it scrolls out of
    // view.
    ImGui::ItemSize(bb.GetSize());
    const bool visible = ImGui::ItemAdd(bb, id);
    // Comes before the visibility return, so a clipped button is noted as well.
    ui::note_item(label);
    Reserved r;
    r.response.min = bb.Min;
    r.response.max = bb.Max;
    if (!visible)
        return r;
    r.visible = true;
    // ButtonBehavior returns true only in the frame the click completes, and writes hovered and
    // held through the pointers.
    r.response.clicked = ImGui::ButtonBehavior(bb, id, &r.response.hovered, &r.response.held);
    return r;
}

ImU32 icon_button_fill(ImU32 fill, bool hovered, bool held)
{
    // Held is tested before hover because a pressed button is normally hovered too, and the
    // pressed colour has to win.
    if (held)
        return ACCENT_PRESSED;
    if (!hovered)
        return fill;
    if (fill == ACCENT)
        return ACCENT_HOVER;
    // Only alpha is tested, so a fully transparent fill gets the dark hover colour whatever its
    // red, green and blue.
    if ((fill & IM_COL32_A_MASK) == 0)
        return DARK_HOVER;
    if (fill == PAGE_BG)
        return HOVER_BG;
    // Other fills do not react to hovering, only to being held.
    return fill;
}

// Each of red, green and blue raised by 14 (saturating), opaque.
ImU32 lighten(ImU32 colour)
{
    // Each channel is isolated and clamped before repacking, so none carries into its neighbour:
    // 250 + 14 = 264 becomes 255, while 20 becomes 34.
    auto channel = [colour](int shift) {
        return std::min(255, static_cast<int>((colour >> shift) & 0xFF) + 14);
    };
    return IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), 255);
}

// An icon button's rounded face, and its edge when it has one.
ImDrawList *paint_icon_button_frame(const Response &r, ImU32 fill, std::optional<ImU32> border)
{
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r.min, r.max, icon_button_fill(fill, r.hovered, r.held), 8.0f);
    // Painted after the face, which would otherwise cover it, and inset by half its 1-point
    // stroke.
    if (border)
        draw->AddRect({r.min.x + 0.5f, r.min.y + 0.5f}, {r.max.x - 0.5f, r.max.y - 0.5f}, *border, 8.0f, 0, 1.0f);
    return draw;
}

}  // namespace

void paint_icon(ImDrawList *draw, ImVec2 min, ImVec2 max, Icon icon, ImU32 colour)
{
    // The shorter side sets the scale, so the icon keeps its proportions in an oblong box. A side
    // of 16 gives s = 6.72, and an offset of 1 stays 1.28 inside the edge.
    const float side = std::min(max.x - min.x, max.y - min.y);
    const Canvas canvas{draw, {(min.x + max.x) / 2, (min.y + max.y) / 2}, 0.42f * side, colour};
    paint(canvas, icon);
}

Response icon_widget(Icon icon, float side, ImU32 colour)
{
    // Dummy takes space but has no button logic, so `clicked` and `held` stay false in the
    // response.
    ImGui::Dummy({side, side});
    Response r;
    r.hovered = ImGui::IsItemHovered();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    // Only the painting is skipped when clipped; the rectangle is still returned.
    if (ImGui::IsItemVisible())
        paint_icon(ImGui::GetWindowDrawList(), r.min, r.max, icon, colour);
    return r;
}

Response icon_button(Icon icon, std::string_view label, float width, float height, ImU32 fill, ImU32 foreground,
                     std::optional<ImU32> border)
{
    const Reserved reserved = reserve_button(label, width, height);
    const Response &r = reserved.response;
    if (!reserved.visible)
        return r;
    ImDrawList *draw = paint_icon_button_frame(r, fill, border);
    const float middle = (r.min.y + r.max.y) / 2;
    // A 16 × 16 box from 14 to 30, leaving 8 points before the label at 38.
    paint_icon(draw, {r.min.x + 14, middle - 8}, {r.min.x + 30, middle + 8}, icon, foreground);
    const Label text = layout_label(label, 13.5f);
    paint_label(draw, text, {r.min.x + 38, middle - text.size / 2}, foreground);
    return r;
}

Response icon_only_button(Icon icon, std::string_view label, float side, ImU32 fill, ImU32 foreground,
                          std::optional<ImU32> border)
{
    const Reserved reserved = reserve_button(label, side, side);
    const Response &r = reserved.response;
    if (!reserved.visible)
        return r;
    ImDrawList *draw = paint_icon_button_frame(r, fill, border);
    const ImVec2 centre{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    // The icon stays 16 points wide whatever `side` is; a larger button only gains margin.
    paint_icon(draw, {centre.x - 8, centre.y - 8}, {centre.x + 8, centre.y + 8}, icon, foreground);
    return r;
}

Response centered_icon_button(Icon icon, std::string_view label, float width, float height, ImU32 fill,
                              ImU32 foreground)
{
    const Reserved reserved = reserve_button(label, width, height);
    const Response &r = reserved.response;
    if (!reserved.visible)
        return r;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // This button has its own hover rule and no separate colour while held. Hovering also makes
    // the fill opaque, because lighten sets alpha to 255.
    draw->AddRectFilled(r.min, r.max, r.hovered ? lighten(fill) : fill, 10.0f);
    const Label text = layout_label(label, 15.0f);
    const ImVec2 centre{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    // The group is a 17-point icon, an 8-point gap and the text. With a 55-point text it is 80
    // wide, so in a 200-point button the icon starts at 60, the label at 85, and 60 remain on the
    // right.
    const float icon_left = centre.x - (text.width + 25) / 2;
    paint_icon(draw, {icon_left, centre.y - 8.5f}, {icon_left + 17, centre.y + 8.5f}, icon, foreground);
    paint_label(draw, text, {icon_left + 25, centre.y - text.size / 2}, foreground);
    return r;
}

}  // namespace norvo
