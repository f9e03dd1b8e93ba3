// Files embedded in the program at build time.
#pragma once

#include <string_view>

extern "C" {
// Each asset is a byte array paired with its own size symbol. The arrays are declared without a
// bound, so sizeof cannot be used on them and the length must come from the matching symbol.
extern const unsigned char norvo_asset_ca_bundle[];
extern const unsigned long norvo_asset_ca_bundle_size;
extern const unsigned char norvo_asset_icon[];
extern const unsigned long norvo_asset_icon_size;
extern const unsigned char norvo_asset_logo_light[];
extern const unsigned long norvo_asset_logo_light_size;
extern const unsigned char norvo_asset_logo_dark[];
extern const unsigned long norvo_asset_logo_dark_size;
}

namespace norvo {

inline std::string_view asset_bytes(const unsigned char *data, unsigned long size)
{
    // The length comes from size, so zero bytes inside an image do not cut the view short. Nothing
    // is copied.
    return {reinterpret_cast<const char *>(data), size};
}

inline std::string_view ca_bundle_asset() { return asset_bytes(norvo_asset_ca_bundle, norvo_asset_ca_bundle_size); }
inline std::string_view icon_png() { return asset_bytes(norvo_asset_icon, norvo_asset_icon_size); }
inline std::string_view logo_light_png() { return asset_bytes(norvo_asset_logo_light, norvo_asset_logo_light_size); }
inline std::string_view logo_dark_png() { return asset_bytes(norvo_asset_logo_dark, norvo_asset_logo_dark_size); }

}  // namespace norvo
