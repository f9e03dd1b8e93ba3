// Hiding the main window, whether it is on screen or minimised.
#pragma once

struct GLFWwindow;

namespace norvo {

// Withdraws the window from the screen and the taskbar. glfwHideWindow alone
// leaves a minimised window minimised: the window manager already unmapped it,
// so it never learns of the unmapping; the window system's convention (a
// synthetic unmap notice to the root window) tells it.
void hide_window(GLFWwindow *window);

}  // namespace norvo
