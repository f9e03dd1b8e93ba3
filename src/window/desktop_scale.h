// The window's scale from what the desktop says: the monitor's scale and the
// text size.
#pragma once

#include <optional>

namespace norvo {

struct DesktopScale {
    std::optional<double> xft_dpi;  // the X resource database's, live
    float monitor_scale = 1.0f;     // the monitor's own, where no X resource database speaks
    double text_factor = 1.0;       // GSettings' text-scaling-factor
};

// Pixels per point for the window. Xft.dpi, when the database holds it, is the
// whole answer: GNOME's settings daemon writes it as 96 × the scale × the
// text-scaling factor, so applying the factor again would count it twice, and
// other desktops that set Xft.dpi have no such factor. Without Xft.dpi (a bare
// X server, a Wayland compositor whose Xwayland has no settings daemon) the
// monitor's scale is multiplied by the text factor. Rounded like
// ui::window_scale: to a quarter, within 1..4.
float desktop_scale(const DesktopScale &in);

}  // namespace norvo
