// The baked fonts and text drawing at a given size and weight.
//
// ImGui 1.86 cannot resize a font crisply, so every (size, weight) the screens use
// is baked into the atlas as its own ImFont. Debian's ImGui stores characters in
// 16 bits, so the four colour emoji above U+FFFF are custom glyphs at private-use
// code points, painted from Noto Color Emoji after the atlas is built.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include "ui/ui.h"

namespace norvo::ui {
namespace {

constexpr const char *REGULAR_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char *BOLD_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char *EMOJI_FILE = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// The text sizes the screens use; the first entry of the regular weight is the
// default font, used by text given no size.
constexpr float DEFAULT_SIZE = 13.5f;
constexpr std::array<float, 21> SIZES = {10,   10.5f, 11, 11.5f, 12, 12.5f, 13, 13.5f, 14, 14.5f, 15,
                                         15.5f, 16,   17, 17.5f, 18, 19,    20, 22,    24, 28};

// Basic Latin, Latin-1, Latin Extended-A and the punctuation and symbols of the
// screens' texts (– — ‘ ’ “ ” • … € ← → ↗ ■ ▶ ● ☎ ✓ ✖), zero-terminated pairs.
// Each font's lookup tables span up to its highest code point (6 bytes each), so
// nothing higher than the emoji's private-use points is added: unknown
// characters show as "?".
constexpr ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2022, 0x2026, 0x2026,
    0x20AC, 0x20AC, 0x2190, 0x2190, 0x2192, 0x2192, 0x2197, 0x2197, 0x25A0, 0x25A0, 0x25B6, 0x25B6,
    0x25CF, 0x25CF, 0x260E, 0x260E, 0x2713, 0x2713, 0x2716, 0x2716, 0,
};

// The emoji the texts use, in the order of their private-use code points.
struct Emoji {
    char32_t code;
    std::string_view utf8;
};
constexpr ImWchar FIRST_PRIVATE = 0xE000;
constexpr std::array<Emoji, 4> EMOJI = {{{0x1F4DE, "📞"}, {0x1F514, "🔔"}, {0x1F7E2, "🟢"}, {0x1F504, "🔄"}}};

// A colour emoji as FreeType gives it: premultiplied BGRA, row by row.
struct EmojiBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

struct FtLibraryDone {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDone {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// Loads the four emoji from the colour font's bitmap strike; empty bitmaps when
// the font is missing (the text then shows ImGui's fallback glyph).
std::array<EmojiBitmap, 4> load_emoji()
{
    std::array<EmojiBitmap, 4> out{};
    FT_Library raw_lib = nullptr;
    if (FT_Init_FreeType(&raw_lib) != 0)
        return out;
    std::unique_ptr<FT_LibraryRec_, FtLibraryDone> lib(raw_lib);
    FT_Face raw_face = nullptr;
    if (FT_New_Face(lib.get(), EMOJI_FILE, 0, &raw_face) != 0)
        return out;
    std::unique_ptr<FT_FaceRec_, FtFaceDone> face(raw_face);
    if (face->num_fixed_sizes > 0 && FT_Select_Size(face.get(), 0) != 0)
        return out;
    for (std::size_t i = 0; i < EMOJI.size(); ++i) {
        if (FT_Load_Char(face.get(), EMOJI[i].code, FT_LOAD_COLOR) != 0)
            continue;
        const FT_Bitmap &bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0)
            continue;
        EmojiBitmap &e = out[i];
        e.width = static_cast<int>(bm.width);
        e.height = static_cast<int>(bm.rows);
        e.bgra.resize(static_cast<std::size_t>(e.width) * static_cast<std::size_t>(e.height) * 4);
        for (int y = 0; y < e.height; ++y) {
            const std::uint8_t *row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            std::copy_n(row, e.width * 4, e.bgra.begin() + static_cast<std::ptrdiff_t>(y) * e.width * 4);
        }
    }
    return out;
}

// Box-filters the emoji into a side × side cell of the RGBA atlas (aspect kept,
// centred) and un-premultiplies it: the renderer blends with straight alpha.
void paint_emoji(const EmojiBitmap &e, std::uint8_t *atlas, int atlas_width, int x0, int y0, int side)
{
    const float scale = std::min(static_cast<float>(side) / static_cast<float>(e.width),
                                 static_cast<float>(side) / static_cast<float>(e.height));
    const int dw = std::max(1, static_cast<int>(std::lround(static_cast<float>(e.width) * scale)));
    const int dh = std::max(1, static_cast<int>(std::lround(static_cast<float>(e.height) * scale)));
    const int ox = x0 + (side - dw) / 2;
    const int oy = y0 + (side - dh) / 2;
    for (int dy = 0; dy < dh; ++dy) {
        const int sy0 = dy * e.height / dh;
        const int sy1 = std::max(sy0 + 1, (dy + 1) * e.height / dh);
        for (int dx = 0; dx < dw; ++dx) {
            const int sx0 = dx * e.width / dw;
            const int sx1 = std::max(sx0 + 1, (dx + 1) * e.width / dw);
            std::array<unsigned, 4> sum{};
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sum[static_cast<std::size_t>(c)] += e.bgra[static_cast<std::size_t>((sy * e.width + sx) * 4 + c)];
            const unsigned n = static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0));
            const unsigned b = sum[0] / n, g = sum[1] / n, r = sum[2] / n, a = sum[3] / n;
            auto straight = [a](unsigned v) { return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, v * 255 / a)); };
            std::uint8_t *px = atlas + (static_cast<std::ptrdiff_t>(oy + dy) * atlas_width + ox + dx) * 4;
            px[0] = straight(r);
            px[1] = straight(g);
            px[2] = straight(b);
            px[3] = static_cast<std::uint8_t>(a);
        }
    }
}

ImFont *add_font(ImFontAtlas &atlas, const char *file, float size)
{
    ImFontConfig cfg;
    cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    return atlas.AddFontFromFileTTF(file, size, &cfg, GLYPH_RANGES);
}

// An emoji is one em wide (DejaVu's line height is 1.164 em) and sits slightly
// below the baseline, as in colour-emoji fonts.
int emoji_side(float size)
{
    return std::max(1, static_cast<int>(std::lround(size / 1.164f)));
}

struct PendingGlyph {
    ImFont *font;
    int rect;
    std::size_t emoji;
    int side;
};

struct SizedFont {
    ImFont *font;
    float size;  // the size to draw at: the baked size, or the one asked for
};

SizedFont sized_font(float size, bool bold)
{
    ImFont *f = font(size, bold);
    const bool baked = std::any_of(data().fonts.begin(), data().fonts.end(),
                                   [f](const BakedFont &b) { return b.font == f; });
    return {f, baked ? f->FontSize : size};
}

}  // namespace

bool bake_fonts(UiData &data)
{
    std::vector<BakedFont> baked;
    if (!bake_fonts_into(*ImGui::GetIO().Fonts, baked))
        return false;
    ImGui::GetIO().FontDefault = baked.front().font;
    data.fonts = std::move(baked);
    return true;
}

bool bake_fonts_into(ImFontAtlas &atlas, std::vector<BakedFont> &fonts)
{
    std::error_code ec;
    if (!std::filesystem::exists(REGULAR_FILE, ec) || !std::filesystem::exists(BOLD_FILE, ec))
        return false;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;

    std::vector<BakedFont> baked;
    baked.push_back({DEFAULT_SIZE, false, add_font(atlas, REGULAR_FILE, DEFAULT_SIZE)});
    for (float size : SIZES) {
        if (size != DEFAULT_SIZE)
            baked.push_back({size, false, add_font(atlas, REGULAR_FILE, size)});
        baked.push_back({size, true, add_font(atlas, BOLD_FILE, size)});
    }
    if (std::any_of(baked.begin(), baked.end(), [](const BakedFont &b) { return b.font == nullptr; }))
        return false;

    const std::array<EmojiBitmap, 4> emoji = load_emoji();
    std::vector<PendingGlyph> pending;
    for (const BakedFont &b : baked) {
        const int side = emoji_side(b.size);
        for (std::size_t i = 0; i < EMOJI.size(); ++i) {
            if (emoji[i].bgra.empty())
                continue;
            // One point of space on each side, on whole pixels so the bitmap stays sharp.
            const int rect = atlas.AddCustomRectFontGlyph(b.font, static_cast<ImWchar>(FIRST_PRIVATE + i), side, side,
                                                          static_cast<float>(side + 2), ImVec2(1, 0));
            pending.push_back({b.font, rect, i, side});
        }
    }

    unsigned char *pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr)
        return false;
    // Only the RGBA copy is uploaded; the alpha one would stay in memory for nothing.
    IM_FREE(atlas.TexPixelsAlpha8);
    atlas.TexPixelsAlpha8 = nullptr;

    for (const PendingGlyph &p : pending) {
        const ImFontAtlasCustomRect *r = atlas.GetCustomRectByIndex(p.rect);
        paint_emoji(emoji[p.emoji], pixels, width, r->X, r->Y, p.side);
    }
    // The glyph's place on the line is known once the font's ascent is.
    for (const BakedFont &b : baked) {
        for (ImFontGlyph &g : b.font->Glyphs) {
            if (g.Codepoint < FIRST_PRIVATE || g.Codepoint >= FIRST_PRIVATE + EMOJI.size())
                continue;
            const float side = g.Y1 - g.Y0;
            g.Y0 = std::round(b.font->Ascent - 0.88f * side);
            g.Y1 = g.Y0 + side;
            g.Colored = 1;
        }
    }

    // The atlas keeps a copy of the font file for each of the 42 fonts, some
    // 30 MiB, only to be able to rebuild; the fonts never change, so drop them.
    // (A rebuild would also lose the emoji painted above.)
    atlas.ClearInputData();

    fonts = std::move(baked);
    return true;
}

ImFont *font(float size, bool bold)
{
    const UiData &d = data();
    ImFont *best = nullptr;
    float best_gap = FLT_MAX;
    for (const BakedFont &b : d.fonts) {
        const float gap = std::fabs(b.size - size);
        if (b.bold == bold && gap < best_gap) {
            best = b.font;
            best_gap = gap;
        }
    }
    if (best != nullptr)
        return best;
    const ImGuiIO &io = ImGui::GetIO();
    return io.FontDefault != nullptr ? io.FontDefault : io.Fonts->Fonts[0];
}

std::string drawable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        for (std::size_t e = 0; e < EMOJI.size(); ++e) {
            if (text.substr(i, EMOJI[e].utf8.size()) == EMOJI[e].utf8) {
                // U+E000..U+E003 in UTF-8: EE 80 80..83.
                out += static_cast<char>(0xEE);
                out += static_cast<char>(0x80);
                out += static_cast<char>(0x80 + e);
                i += EMOJI[e].utf8.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

namespace {

// One text layout item, like ImGui's own TextUnformatted but at any size: with
// wrap_width > 0 the text wraps there.
void text_item(std::string_view s, float size, bool bold, ImU32 colour, float wrap_width)
{
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    if (window->SkipItems)
        return;
    const SizedFont f = sized_font(size, bold);
    const std::string shown = drawable(s);
    const char *begin = shown.data();
    const char *end = begin + shown.size();
    const ImVec2 extent = f.font->CalcTextSizeA(f.size, FLT_MAX, wrap_width, begin, end);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, {pos.x + extent.x, pos.y + extent.y});
    ImGui::ItemSize(extent, 0.0f);
    if (!ImGui::ItemAdd(bb, 0))
        return;
    window->DrawList->AddText(f.font, f.size, pos, colour, begin, end, wrap_width);
}

}  // namespace

void text(std::string_view s, float size, bool bold, ImU32 colour)
{
    text_item(s, size, bold, colour, 0.0f);
}

void text_wrapped(std::string_view s, float size, bool bold, ImU32 colour)
{
    // A wrap position pushed by the caller (a card narrower than the window)
    // wins over the window's edge.
    const ImGuiWindow *window = ImGui::GetCurrentWindow();
    const float wrap = window->DC.TextWrapPos > 0.0f
                           ? std::max(1.0f, ImGui::CalcWrapWidthForPos(window->DC.CursorPos, window->DC.TextWrapPos))
                           : std::max(1.0f, ImGui::GetContentRegionAvail().x);
    text_item(s, size, bold, colour, wrap);
}

float text_width(std::string_view s, float size, bool bold)
{
    const SizedFont f = sized_font(size, bold);
    const std::string shown = drawable(s);
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x;
}

}  // namespace norvo::ui
