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

// The image box-filtered down to width × height pixels, colours weighted by
// their alpha (a transparent pixel lends no colour to an edge). An image that
// is not larger in both directions is returned as it is.
RgbaImage scaled_down(const RgbaImage &image, int width, int height);

// Puts pixels on the GPU (linear filtering, clamped edges) and returns their
// handle. The window supplies it; headless code passes one returning null.
using TextureUpload = std::function<ImTextureID(const RgbaImage &)>;

struct Texture {
    std::string name;
    ImTextureID id = nullptr;
    int width = 0;
    int height = 0;
};

// The OpenGL upload used by the window (needs a current GL context).
ImTextureID upload_gl_texture(const RgbaImage &image);

}  // namespace norvo
