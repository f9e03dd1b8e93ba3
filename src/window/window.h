// The windowed mode: the main window, its OpenGL context and the frame loop.
#pragma once

#include "app/norvo_app.h"

namespace norvo {

// Opens the window and runs frames until the process is ended from the tray.
// Returns non-zero (with a French message on standard error) when the window
// cannot be created.
int run_window(const AppStart &start);

}  // namespace norvo
