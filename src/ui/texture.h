// Decoding the embedded PNG images and handing them to the renderer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "common/result.h"

namespace norvo {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // straight alpha, row by row from the top
};

// Fails with "PNG invalide" when the bytes are not a PNG image.
Result<RgbaImage> decode_png_rgba(std::string_view png);

// Puts pixels on the GPU (linear filtering, clamped edges) and returns their
// handle. The window supplies it; headless code passes one returning null.
using TextureUpload = std::function<ImTextureID(const RgbaImage &)>;

struct Texture {
    std::string name;
    ImTextureID id = nullptr;
    int width = 0;
    int height = 0;
};

// Decodes the PNG and uploads it under `name`.
Result<Texture> load_png_texture(const TextureUpload &upload, std::string_view name, std::string_view png);

// The OpenGL upload used by the window (needs a current GL context).
ImTextureID upload_gl_texture(const RgbaImage &image);

}  // namespace norvo
