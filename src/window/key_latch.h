// Keys pressed and released between two frames. ImGui 1.86 reads only whether a
// key is down when a frame starts, so a quick tap (synthetic input, a fast
// typist) would be lost: its release is held back until a frame has seen it.
// Main thread only.
#pragma once

struct GLFWwindow;

namespace norvo {

// Wraps the ImGui backend's key callback; call after ImGui_ImplGlfw_InitForOpenGL.
void install_key_latch(GLFWwindow *window);
// Releases the keys held back for the frame just drawn; call after each frame.
void release_latched_keys();

}  // namespace norvo
