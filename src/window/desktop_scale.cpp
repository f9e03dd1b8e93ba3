/*
 * Picks one scale for both axes from the desktop's settings: an Xft.dpi of 144 gives 1.5.
 */
#include "window/desktop_scale.h"

#include "ui/ui.h"

namespace norvo {

float desktop_scale(const DesktopScale &in)
{
    const float s = in.xft_dpi ? static_cast<float>(*in.xft_dpi / 96.0)
                               : in.monitor_scale * static_cast<float>(in.text_factor);
    return ui::window_scale(s, s);
}

}  // namespace norvo
