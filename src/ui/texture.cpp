// PNG decoding (stb_image from libstb, which exports the decoder) and texture loading.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include <stb_image.h>

#include "ui/texture.h"

namespace norvo {

// Turns PNG bytes into tightly packed, straight-alpha RGBA pixels and shrinks such images by area
// averaging. Both functions work on memory alone and leave their input untouched. Decoding reports
// bad input as a Failure, while scaling hands back an unchanged copy when it cannot shrink.
Result<RgbaImage> decode_png_rgba(std::string_view png)
{
    static constexpr unsigned char SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // stb_image reads other formats too; only PNG is expected here.
    if (png.size() < sizeof SIGNATURE || std::memcmp(png.data(), SIGNATURE, sizeof SIGNATURE) != 0 ||
        png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return Failure{"PNG invalide"};
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 forces four bytes per pixel whatever the file holds; `channels` only receives
    // the file's own count. The deleter frees the decoder's buffer on each return path.
    std::unique_ptr<stbi_uc, void (*)(void *)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png.data()), static_cast<int>(png.size()), &width,
                              &height, &channels, 4),
        stbi_image_free);
    if (!pixels || width <= 0 || height <= 0)
        return Failure{"PNG invalide"};
    RgbaImage image{width, height, {}};
    const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    image.pixels.assign(pixels.get(), pixels.get() + bytes);
    return image;
}

// Both sides must shrink: asking 100×50 for 100×25 returns the 100×50 image, so callers read the
// size from the result.
RgbaImage scaled_down(const RgbaImage &image, int width, int height)
{
    if (width <= 0 || height <= 0 || width >= image.width || height >= image.height ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return image;
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // Each output pixel averages the source area it covers, fractional edges
    // weighted by how much of them it covers.
    const double kx = static_cast<double>(image.width) / width;
    const double ky = static_cast<double>(image.height) / height;
    for (int y = 0; y < height; ++y) {
        // Going from 3 columns to 2, kx is 1.5: output 0 takes source column 0 whole and half of
        // column 1, output 1 the other half and column 2.
        const double y0 = y * ky, y1 = (y + 1) * ky;
        for (int x = 0; x < width; ++x) {
            const double x0 = x * kx, x1 = (x + 1) * kx;
            double r = 0, g = 0, b = 0, a = 0, area = 0;
            // The height bound matters too: rounding may leave y1 just above the last row.
            for (int sy = static_cast<int>(y0); sy < y1 && sy < image.height; ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < x1 && sx < image.width; ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const std::uint8_t *p =
                        &image.pixels[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
                    // Colour is weighted by alpha so hidden colours of transparent pixels don't
                    // bleed into edges. Opaque red averaged equally with a transparent pixel stays
                    // red 255, with alpha 127.5 rounded to 128.
                    const double wa = w * p[3];
                    r += wa * p[0];
                    g += wa * p[1];
                    b += wa * p[2];
                    a += wa;
                    area += w;
                }
            }
            std::uint8_t *q = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            auto channel = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
            // Dividing by the alpha sum restores straight colour; a fully transparent area has
            // none and becomes 0.
            q[0] = a > 0 ? channel(r / a) : 0;
            q[1] = a > 0 ? channel(g / a) : 0;
            q[2] = a > 0 ? channel(b / a) : 0;
            q[3] = area > 0 ? channel(a / area) : 0;
        }
    }
    return out;
}

}  // namespace norvo
