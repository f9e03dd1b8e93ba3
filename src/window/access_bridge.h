// The main window on the accessibility bus: each frame's labelled widgets are
// handed to the tray thread, which publishes them as accessible objects; what
// assistive technologies ask of them comes back here and is played into the
// frame loop as the pointer and keyboard would (a click, typing).
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/ui.h"
#include "window/access_tree.h"

struct GLFWwindow;

namespace norvo {

// Starts hearing requests from assistive technologies.
void access_start();
// Plays the pending request's next step into this frame's input. Call after the
// platform backend's NewFrame (and the move to points), before ImGui::NewFrame.
void access_play_requests(ImGuiIO &io);
// Hands the frame just drawn to the tray thread when it differs from the last.
void access_publish_frame(GLFWwindow *window, const ui::UiData &data, float scale, const char *title);

}  // namespace norvo
