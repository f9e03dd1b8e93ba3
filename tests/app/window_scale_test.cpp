// Where the window's scale comes from: Xft.dpi read out of the resource
// database's text, and the rule that combines it with the monitor's scale and
// the desktop's text size.
#include <optional>

#include <gtest/gtest.h>

#include "window/desktop_scale.h"
#include "window/x_resources.h"

namespace norvo {
namespace {

TEST(XftDpi, ReadsTheResourceDatabaseText)
{
    const struct {
        const char *resources;
        std::optional<double> dpi;
    } cases[] = {
        {"Xft.dpi:\t144\n", 144},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
        {"Xft.dpi: 110.5", 110.5},        // no final line break, a space, a fraction
        {"Xft.dpi :\t192\n", 192},        // blank before the colon
        {"Xft.dpi:\t96\nXft.dpi:\t144\n", 144},  // the last entry wins
        {"*dpi:\t144\nXft.dpix:\t144\n", std::nullopt},  // other names
        {"", std::nullopt},
        {"Xft.dpi:\t\n", std::nullopt},
        {"Xft.dpi:\tgrand\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\t1e9\n", std::nullopt},
        {"Xft.dpi\t144\n", std::nullopt},  // no colon
    };
    for (const auto &c : cases)
        EXPECT_EQ(xft_dpi(c.resources), c.dpi) << "resources: " << c.resources;
}

TEST(DesktopScale, XftDpiIncludesTheTextSizeElseTheFactorMultiplies)
{
    const struct {
        std::optional<double> dpi;
        float monitor;
        double text;
        float scale;
    } cases[] = {
        {std::nullopt, 1.0f, 1.0, 1.0f},
        {144, 1.0f, 1.0, 1.5f},
        {144, 1.0f, 1.5, 1.5f},  // the settings daemon already folded 1.5 into 144
        {192, 1.5f, 1.0, 2.0f},  // live Xft.dpi over GLFW's value from the start
        {std::nullopt, 1.0f, 1.5, 1.5f},
        {std::nullopt, 2.0f, 1.25, 2.5f},
        {std::nullopt, 1.0f, 1.1, 1.0f},  // to the nearest quarter
        {std::nullopt, 1.0f, 0.8, 1.0f},  // never below 1
        {120, 1.0f, 1.0, 1.25f},
        {1000, 1.0f, 1.0, 4.0f},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktop_scale({c.dpi, c.monitor, c.text}), c.scale)
            << "dpi " << c.dpi.value_or(0) << ", monitor " << c.monitor << ", text " << c.text;
}

}  // namespace
}  // namespace norvo
