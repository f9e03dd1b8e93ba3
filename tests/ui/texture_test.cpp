#include <string>

#include <gtest/gtest.h>

#include "assets.h"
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
        EXPECT_EQ(image.error(), "PNG invalide");
    }
}

TEST(LoadPngTexture, UploadsTheDecodedImageUnderItsName)
{
    int uploads = 0;
    int seen_width = 0;
    const TextureUpload upload = [&](const RgbaImage &image) {
        ++uploads;
        seen_width = image.width;
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(7));
    };
    auto texture = load_png_texture(upload, "norvo-logo-dark", logo_dark_png());
    ASSERT_TRUE(texture.ok()) << texture.error();
    EXPECT_EQ(texture.value().name, "norvo-logo-dark");
    EXPECT_EQ(texture.value().id, reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(7)));
    EXPECT_EQ(texture.value().width, 880);
    EXPECT_EQ(texture.value().height, 234);
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(seen_width, 880);

    auto bad = load_png_texture(upload, "norvo-logo-light", "junk");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "PNG invalide");
    EXPECT_EQ(uploads, 1);
}

}  // namespace
}  // namespace norvo
