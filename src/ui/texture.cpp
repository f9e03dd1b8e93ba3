// PNG decoding (stb_image from libstb, which exports the decoder) and texture loading.
#include <cstring>
#include <limits>
#include <memory>

#include <stb_image.h>

#include "ui/texture.h"

namespace norvo {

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

Result<Texture> load_png_texture(const TextureUpload &upload, std::string_view name, std::string_view png)
{
    auto image = decode_png_rgba(png);
    if (!image.ok())
        return Failure{image.error()};
    const RgbaImage &decoded = image.value();
    return Texture{std::string(name), upload ? upload(decoded) : nullptr, decoded.width, decoded.height};
}

}  // namespace norvo
