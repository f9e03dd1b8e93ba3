// The desktop's text size: GNOME's org.gnome.desktop.interface
// text-scaling-factor ("large text" is 1.25), read from GSettings and followed
// while the window runs. Without the schema (gsettings-desktop-schemas not
// installed) the factor is 1.
#pragma once

#include <memory>

namespace norvo {

// User-interface thread only: change notices are taken on a main context of
// this object's own, dispatched by changed(), never by the tray's GTK loop.
class TextScaling {
public:
    TextScaling();
    ~TextScaling();
    TextScaling(const TextScaling &) = delete;
    TextScaling &operator=(const TextScaling &) = delete;

    // The factor as last read, within 0.5..3 (GNOME's own range).
    double factor() const { return factor_; }
    // Takes the pending change notices without blocking; true when the factor
    // changed since the last call.
    bool changed();

private:
    struct Settings;
    std::unique_ptr<Settings> settings_;
    double factor_ = 1.0;
};

}  // namespace norvo
