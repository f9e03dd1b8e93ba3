// The baked fonts and text drawing at a given size and weight.
//
// ImGui 1.86 cannot resize a font crisply, so every (size, weight) the screens
// draw is baked into the atlas as its own ImFont, at the window's scale. Debian's
// ImGui stores characters in 16 bits, so the four colour emoji above U+FFFF are
// custom glyphs at unused code points, painted from Noto Color Emoji after the
// atlas is built.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include "ui/ui.h"

namespace norvo::ui {
namespace {

constexpr const char *REGULAR_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char *BOLD_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char *EMOJI_FILE = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

constexpr float DEFAULT_SIZE = 13.5f;

// Basic Latin, Latin-1, Latin Extended-A and the punctuation and symbols of the
// screens' texts (– — ‘ ’ “ ” • … € ← → ↗ ■ ▶ ● ☎ ✓ ✖), zero-terminated pairs.
// Each font's lookup tables span up to its highest code point (6 bytes each), so
// nothing above ✖ is added: unknown characters show the placeholder "?".
constexpr ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2022, 0x2026, 0x2026,
    0x20AC, 0x20AC, 0x2190, 0x2190, 0x2192, 0x2192, 0x2197, 0x2197, 0x25A0, 0x25A0, 0x25B6, 0x25B6,
    0x25CF, 0x25CF, 0x260E, 0x260E, 0x2713, 0x2713, 0x2716, 0x2716, 0,
};
// The same plus Greek, Cyrillic, Hebrew and Arabic (the letters DejaVu Sans
// has), for the sizes that draw names and messages.
constexpr ImWchar SCRIPT_RANGES[] = {
    0x0020, 0x017F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x0590, 0x05FF, 0x0600, 0x06FF,
    0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2022, 0x2026, 0x2026,
    0x20AC, 0x20AC, 0x2190, 0x2190, 0x2192, 0x2192, 0x2197, 0x2197, 0x25A0, 0x25A0, 0x25B6, 0x25B6,
    0x25CF, 0x25CF, 0x260E, 0x260E, 0x2713, 0x2713, 0x2716, 0x2716, 0,
};

bool in_scripts(unsigned cp)
{
    return (cp >= 0x0370 && cp <= 0x052F) || (cp >= 0x0590 && cp <= 0x06FF);
}

// The emoji the texts use, in the order of their private-use code points.
struct Emoji {
    char32_t code;
    std::string_view utf8;
};
constexpr ImWchar FIRST_PRIVATE = EMOJI_GLYPH_BASE;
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
std::array<EmojiBitmap, 4> read_emoji()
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

// What a bake reads: the two font files (the atlas copies what it needs) and
// the four emoji bitmaps. Read again for each bake rather than kept: a bake is
// rare, and the files stay in the system's cache.
struct Sources {
    std::vector<char> regular;
    std::vector<char> bold;
    std::array<EmojiBitmap, 4> emoji;
};

std::vector<char> read_file(const char *path)
{
    std::vector<char> bytes;
    if (std::FILE *f = std::fopen(path, "rb")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// The font files lent to an atlas for one bake: on the way out (whatever the
// outcome) every font of the atlas that reads them stops claiming them, so the
// atlas never frees or keeps pointing at the borrowed bytes.
struct LendFontFiles {
    ImFontAtlas &atlas;
    const Sources &src;
    LendFontFiles(ImFontAtlas &a, const Sources &s) : atlas(a), src(s) {}
    LendFontFiles(const LendFontFiles &) = delete;
    LendFontFiles &operator=(const LendFontFiles &) = delete;
    ~LendFontFiles() { give_back(); }
    void give_back() const
    {
        for (ImFontConfig &cfg : atlas.ConfigData) {
            if (cfg.FontData == src.regular.data() || cfg.FontData == src.bold.data()) {
                cfg.FontDataOwnedByAtlas = false;
                cfg.FontData = nullptr;
                cfg.FontDataSize = 0;
            }
        }
    }
};

ImFont *add_font(ImFontAtlas &atlas, const Sources &src, const FontKey &key, float scale)
{
    const std::vector<char> &file = key.bold ? src.bold : src.regular;
    ImFontConfig cfg;
    cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // Marked as the atlas's own so that it reads the file in place instead of
    // copying it for every font; LendFontFiles takes the mark back before the
    // atlas could free it. ImGui only reads the data.
    cfg.FontDataOwnedByAtlas = true;
    return atlas.AddFontFromMemoryTTF(const_cast<char *>(file.data()), static_cast<int>(file.size()),
                                      key.size * scale, &cfg, key.scripts ? SCRIPT_RANGES : GLYPH_RANGES);
}

// The width of an emoji glyph in points, the same at every scale.
float emoji_advance(float points)
{
    return points / 1.164f + 2.0f;
}

// Turns a font baked in pixels into the same font described in points: glyph
// boxes and metrics divided by the scale (the texture is untouched), and each
// advance set to the font's own, unhinted, at that size in points. Hinted
// advances are whole pixels, so a text would be a few pixels wider or
// narrower at each scale; with these a layout is the same in points at every
// scale. The window samples the glyphs without filtering, so a glyph that
// starts between two pixels stays sharp.
void describe_in_points(ImFont &font, FT_Face face, float points, float scale)
{
    const float k = 1.0f / scale;
    // How FreeType was asked for the size (ImGui's builder): ascender minus
    // descender = the pixel size, to a 64th of a pixel.
    const float pixels = std::floor(points * scale * 64.0f) / 64.0f;
    const float units = static_cast<float>(face->ascender - face->descender);
    for (ImFontGlyph &g : font.Glyphs) {
        g.X0 *= k;
        g.Y0 *= k;
        g.X1 *= k;
        g.Y1 *= k;
        if (g.Codepoint >= FIRST_PRIVATE && g.Codepoint < FIRST_PRIVATE + EMOJI.size()) {
            g.AdvanceX = emoji_advance(points);
            continue;
        }
        FT_Fixed advance = 0;
        const FT_UInt index = FT_Get_Char_Index(face, g.Codepoint);
        if (index != 0 && units > 0 && FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) == 0)
            g.AdvanceX = static_cast<float>(advance) * pixels / units * k;
        else
            g.AdvanceX *= k;
    }
    font.Ascent *= k;
    font.Descent *= k;
    font.FontSize = points;
    font.BuildLookupTable();
}

float half_points(float size)
{
    return std::max(1.0f, std::round(size * 2.0f) / 2.0f);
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

SizedFont sized_font(std::string_view text, float size, bool bold)
{
    ImFont *f = font_for(text, size, bold);
    const bool baked = std::any_of(data().fonts.begin(), data().fonts.end(),
                                   [f](const BakedFont &b) { return b.font == f; });
    return {f, baked ? f->FontSize : size};
}

// The baked font for a key: an exact match, else (wanting the key) the nearest
// of that weight, preferring one with the scripts when they are asked for.
ImFont *find_font(FontKey key)
{
    UiData &d = data();
    key.size = half_points(key.size);
    ImFont *best = nullptr;
    float best_gap = FLT_MAX;
    for (const BakedFont &b : d.fonts) {
        if (b.bold != key.bold || (key.scripts && !b.scripts))
            continue;
        const float gap = std::fabs(b.size - key.size);
        if (gap < 0.01f && (b.scripts == key.scripts || key.scripts))
            return b.font;
        if (gap < best_gap) {
            best = b.font;
            best_gap = gap;
        }
    }
    // An exact size baked with the scripts serves text without them too.
    if (!key.scripts) {
        for (const BakedFont &b : d.fonts)
            if (b.bold == key.bold && std::fabs(b.size - key.size) < 0.01f)
                return b.font;
    }
    if (d.fonts.empty()) {
        const ImGuiIO &io = ImGui::GetIO();
        return io.FontDefault != nullptr ? io.FontDefault : io.Fonts->Fonts[0];
    }
    if (std::find(d.wanted.begin(), d.wanted.end(), key) == d.wanted.end())
        d.wanted.push_back(key);
    if (best == nullptr && key.scripts)
        return find_font({key.size, key.bold, false});
    return best != nullptr ? best : d.fonts.front().font;
}

}  // namespace

float window_scale(float xscale, float yscale)
{
    const float s = std::max(xscale, yscale);
    if (!(s > 0.0f))  // also NaN
        return 1.0f;
    return std::clamp(std::round(s * 4.0f) / 4.0f, 1.0f, 4.0f);
}

std::vector<FontKey> first_frame_fonts()
{
    // Exactly what the first frame of the provisioning screen, or of the side
    // panel, top bar and dialer, draws. The default font also draws the text
    // fields, where names and messages are typed, so it carries the scripts.
    return {
        {DEFAULT_SIZE, false, true}, {10, false}, {11.5f, false}, {11.5f, true}, {12, true}, {12.5f, false},
        {12.5f, true},               {13.5f, true}, {15, false},  {19, true},    {20, false},
    };
}

bool bake_fonts(UiData &data, float scale, std::vector<FontKey> keys)
{
    if (keys.empty())
        keys = first_frame_fonts();
    std::vector<BakedFont> baked;
    ImFontAtlas &atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    if (!bake_fonts_into(atlas, baked, scale, keys)) {
        atlas.Clear();
        data.fonts.clear();
        data.wanted.clear();
        return false;
    }
    data.scale = scale;
    data.wanted.clear();
    ImGui::GetIO().FontDefault = baked.front().font;
    data.fonts = std::move(baked);
    return true;
}

bool fonts_wanted()
{
    return !data().wanted.empty();
}

bool rebake_fonts()
{
    UiData &d = data();
    std::vector<FontKey> keys;
    for (const BakedFont &b : d.fonts)
        keys.push_back({b.size, b.bold, b.scripts});
    for (const FontKey &k : d.wanted) {
        // A key with the scripts replaces the same size without them.
        auto same = std::find_if(keys.begin(), keys.end(),
                                 [&k](const FontKey &o) { return o.size == k.size && o.bold == k.bold; });
        if (same == keys.end())
            keys.push_back(k);
        else
            same->scripts = same->scripts || k.scripts;
    }
    if (keys.empty())
        keys = first_frame_fonts();
    return bake_fonts(d, d.scale, std::move(keys));
}

bool bake_fonts_into(ImFontAtlas &atlas, std::vector<BakedFont> &fonts, float scale, const std::vector<FontKey> &keys)
{
    const Sources src{read_file(REGULAR_FILE), read_file(BOLD_FILE), read_emoji()};
    if (src.regular.empty() || src.bold.empty() || keys.empty())
        return false;
    const LendFontFiles lent{atlas, src};
    scale = std::clamp(scale, 0.5f, 4.0f);
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // At a fractional scale glyphs can fall between pixels; the window then
    // samples the texture without filtering (see describe_in_points), so lines
    // are drawn as geometry rather than from baked, filtered texels.
    atlas.Flags |= ImFontAtlasFlags_NoBakedLines;
    // No blank rows up to a power of two: the texture is kept in memory whole.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

    // The default font first: ImGui's own widgets fall back on Fonts[0].
    std::vector<FontKey> ordered;
    for (const FontKey &k : keys) {
        FontKey key{half_points(k.size), k.bold, k.scripts};
        const bool is_default = key.size == DEFAULT_SIZE && !key.bold;
        if (is_default)
            ordered.insert(ordered.begin(), key);
        else if (std::find(ordered.begin(), ordered.end(), key) == ordered.end())
            ordered.push_back(key);
    }
    std::vector<BakedFont> baked;
    for (const FontKey &k : ordered)
        baked.push_back({k.size, k.bold, k.scripts, add_font(atlas, src, k, scale)});
    if (std::any_of(baked.begin(), baked.end(), [](const BakedFont &b) { return b.font == nullptr; }))
        return false;

    std::vector<PendingGlyph> pending;
    for (const BakedFont &b : baked) {
        const int side = emoji_side(b.size * scale);
        for (std::size_t i = 0; i < EMOJI.size(); ++i) {
            if (src.emoji[i].bgra.empty())
                continue;
            // One pixel of space on each side, on whole pixels so the bitmap stays sharp.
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
        paint_emoji(src.emoji[p.emoji], pixels, width, r->X, r->Y, p.side);
    }
    for (const BakedFont &b : baked) {
        // The emoji's place on the line is known once the font's ascent is.
        for (ImFontGlyph &g : b.font->Glyphs) {
            if (g.Codepoint < FIRST_PRIVATE || g.Codepoint >= FIRST_PRIVATE + EMOJI.size())
                continue;
            const float side = g.Y1 - g.Y0;
            g.Y0 = std::round(b.font->Ascent - 0.88f * side);
            g.Y1 = g.Y0 + side;
            g.Colored = 1;
        }
    }
    FT_Library raw_lib = nullptr;
    if (FT_Init_FreeType(&raw_lib) != 0)
        return false;
    std::unique_ptr<FT_LibraryRec_, FtLibraryDone> lib(raw_lib);
    FT_Face raw_regular = nullptr;
    FT_Face raw_bold = nullptr;
    if (FT_New_Memory_Face(lib.get(), reinterpret_cast<const FT_Byte *>(src.regular.data()),
                           static_cast<FT_Long>(src.regular.size()), 0, &raw_regular) != 0)
        return false;
    std::unique_ptr<FT_FaceRec_, FtFaceDone> regular(raw_regular);
    if (FT_New_Memory_Face(lib.get(), reinterpret_cast<const FT_Byte *>(src.bold.data()),
                           static_cast<FT_Long>(src.bold.size()), 0, &raw_bold) != 0)
        return false;
    std::unique_ptr<FT_FaceRec_, FtFaceDone> bold(raw_bold);
    for (const BakedFont &b : baked)
        describe_in_points(*b.font, b.bold ? bold.get() : regular.get(), b.size, scale);
    // The atlas keeps its inputs only to be able to rebuild; a rebake starts
    // again from the files. (A rebuild of this atlas would also lose the
    // emoji painted above.)
    lent.give_back();
    atlas.ClearInputData();

    fonts = std::move(baked);
    return true;
}

ImFont *font(float size, bool bold)
{
    return find_font({size, bold, false});
}

ImFont *font_for(std::string_view text, float size, bool bold)
{
    return find_font({size, bold, needs_scripts(text)});
}

bool needs_scripts(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Greek to Arabic are two-byte sequences with leads CD..DB.
        if (lead >= 0xCD && lead <= 0xDB) {
            const unsigned cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if (in_scripts(cp))
                return true;
        }
    }
    return false;
}

bool has_lost_character(std::string_view text)
{
    return text.find("\xEF\xBF\xBD") != std::string_view::npos;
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
                // U+0080..U+0083 in UTF-8: C2 80..83.
                out += static_cast<char>(0xC2);
                out += static_cast<char>(0x80 + e);
                i += EMOJI[e].utf8.size();
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        // A C1 control in the text itself (C2 80..9F) would draw as an emoji.
        if (static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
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
    const SizedFont f = sized_font(s, size, bold);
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
    const SizedFont f = sized_font(s, size, bold);
    const std::string shown = drawable(s);
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x;
}

}  // namespace norvo::ui
