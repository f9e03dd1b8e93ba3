// The windowed mode: the main window, its OpenGL context and the frame loop.
#pragma once

#include <memory>

#include "app/norvo_app.h"
#include "desktop/single_instance.h"

namespace norvo {

struct WindowStart {
    bool hidden = false;  // start in the notification area (minimised without a tray host)
    std::shared_ptr<HandedArguments> handed;  // later starts' arguments, when this is the session's phone
};

// Opens the window and runs frames until the process is ended from the tray.
// Returns non-zero (with a French message on standard error) when the window
// cannot be created.
int run_window(const AppStart &start, const WindowStart &window_start = {});

}  // namespace norvo
