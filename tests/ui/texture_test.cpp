/*
 * Follows images from embedded PNG bytes to what the application starts with: decoding to RGBA,
 * shrinking by averaging, and choosing pixel sizes for a window scale. Decoding reports failure in
 * its result, so ok() is checked before a value is read. Shrinking is tested on a tiny image whose
 * averages can be worked out by hand.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets.h"
#include "app/norvo_app.h"
#include "ui/texture.h"

namespace norvo {
namespace {

TEST(DecodePng, EmbeddedImagesDecodeToTheirSizes)
{
    const struct {
        const char *name;
        std::string_view png;
        int width, height;
    } cases[] = {
        {"logo light", logo_light_png(), 880, 234},
        {"logo dark", logo_dark_png(), 880, 234},
        {"icon", icon_png(), 64, 64},
    };
    for (const auto &c : cases) {
        auto image = decode_png_rgba(c.png);
        ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
        EXPECT_EQ(image.value().width, c.width) << c.name;
        EXPECT_EQ(image.value().height, c.height) << c.name;
        // Four bytes per pixel and no row padding: 64 × 64 × 4 = 16384 bytes for the icon.
        EXPECT_EQ(image.value().pixels.size(), static_cast<std::size_t>(c.width * c.height * 4)) << c.name;
    }
}

TEST(DecodePng, RefusesWhatIsNotACompletePng)
{
    const std::string png(logo_light_png());
    const std::string cases[] = {
        "",
        "pas une image",
        png.substr(0, 8),                         // signature only
        png.substr(0, png.size() / 3),            // cut short
        "GIF89a" + png.substr(6),                 // another format's magic
    };
    for (const auto &bytes : cases) {
        auto image = decode_png_rgba(bytes);
        ASSERT_FALSE(image.ok()) << bytes.size() << " bytes";
        // The message is the same whether the signature is wrong or the data ends early.
        EXPECT_EQ(image.error(), "PNG invalide");
    }
}

TEST(ScaledDown, AveragesTheCoveredAreaWeightedByAlpha)
{
    // Two rows of: opaque red, transparent blue, half-transparent white, opaque
    // black; halved to 2 × 1.
    auto px = [](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        return std::vector<std::uint8_t>{r, g, b, a};
    };
    RgbaImage image{4, 2, {}};
    for (const auto &p : {px(255, 0, 0, 255), px(0, 0, 255, 0), px(255, 255, 255, 128), px(0, 0, 0, 255),
                          px(255, 0, 0, 255), px(0, 0, 255, 0), px(255, 255, 255, 128), px(0, 0, 0, 255)})
        image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    // Each output pixel covers a 2 × 2 block. Left: alpha is (255 + 0) / 2 = 127.5, rounded to
    // 128, and the transparent blue has no weight. Right: each channel is 255 × 128 / (128 + 255)
    // ≈ 85, and alpha is 191.5, rounded to 192.
    const RgbaImage half = scaled_down(image, 2, 1);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 1);
    // Red beside transparent blue: red at half coverage, no blue fringe.
    EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{255, 0, 0, 128, 85, 85, 85, 192}));

    // Nothing to gain: returned whole.
    EXPECT_EQ(scaled_down(image, 4, 2).pixels, image.pixels);
    // A width of 8 would enlarge and a width of 0 is no size, so the four columns stay even though
    // a smaller height was asked for.
    EXPECT_EQ(scaled_down(image, 8, 1).width, 4);
    EXPECT_EQ(scaled_down(image, 0, 1).width, 4);
}

TEST(StartImages, LogosAreDecodedAtTheirDrawnSizeInPixels)
{
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        const StartImages images = decode_start_images(scale);
        ASSERT_TRUE(images.logo_light.ok() && images.logo_dark.ok() && images.icon.ok());
        // Rounded to whole pixels, since a size in points times 1.5 need not be whole.
        EXPECT_EQ(images.logo_light.value().width, std::lround(LOGO_LIGHT_SIZE.width * scale)) << scale;
        EXPECT_EQ(images.logo_light.value().height, std::lround(LOGO_LIGHT_SIZE.height * scale)) << scale;
        EXPECT_EQ(images.logo_dark.value().width, std::lround(LOGO_DARK_SIZE.width * scale)) << scale;
        EXPECT_EQ(images.logo_dark.value().height, std::lround(LOGO_DARK_SIZE.height * scale)) << scale;
        EXPECT_EQ(images.icon.value().width, 64);
    }
    // Beyond the originals' 880 pixels the originals are drawn.
    EXPECT_EQ(decode_start_images(4.0f).logo_light.value().width, 880);
}

}  // namespace
}  // namespace norvo
