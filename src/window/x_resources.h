// The X resource database followed while the window runs. GLFW reads Xft.dpi
// once, when it opens the display; a desktop that later changes its scale or
// its text size (another monitor, the scale setting, large text folded into
// Xft.dpi by the settings daemon) rewrites the root window's RESOURCE_MANAGER
// property, and this watch sees it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace norvo {

// Xft.dpi in the text of a resource database ("name:\tvalue" lines, the form
// the root window's RESOURCE_MANAGER holds), or nothing when the database has
// none or its value is not a positive number.
std::optional<double> xft_dpi(std::string_view resources);

// A connection of its own to the X server named by DISPLAY, listening for
// changes of the root window's resources. Without a display it stays inert
// (dpi() is empty, changed() false). User-interface thread only.
class XResourceWatch {
public:
    XResourceWatch();
    ~XResourceWatch();
    XResourceWatch(const XResourceWatch &) = delete;
    XResourceWatch &operator=(const XResourceWatch &) = delete;

    // True when the X server was reached.
    bool connected() const { return x_ != nullptr; }
    // Xft.dpi as last read.
    std::optional<double> dpi() const { return dpi_; }
    // Takes the pending notices without blocking; true when Xft.dpi changed
    // since the last call (dpi() then holds the new value).
    bool changed();

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
    std::optional<double> dpi_;
};

}  // namespace norvo
