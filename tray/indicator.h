// The status icon and its menu (AppIndicator). Tray thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <vector>

namespace systray_internal {

// Shows the icon: the RGBA pixels written as a PNG in a private folder, or a
// stock icon when there are none. `session` may be null (no session bus).
void indicator_create(std::vector<std::uint8_t> rgba, int width, int height, GDBusConnection *session);
// Takes the icon off the tray for good.
void indicator_hide();
// Frees the icon and removes its folder.
void indicator_destroy();

}  // namespace systray_internal
