/*
 * Hides the window through Xlib, or through GLFW when there is no X11 display or window to work
 * on.
 */
#include "window/hide_window.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace norvo {

void hide_window(GLFWwindow *window)
{
    Display *display = glfwGetX11Display();
    const Window x_window = glfwGetX11Window(window);
    if (display == nullptr || x_window == 0) {
        glfwHideWindow(window);
        return;
    }
    XWithdrawWindow(display, x_window, DefaultScreen(display));
    // Sends the buffered request now instead of with some later call.
    XFlush(display);
}

}  // namespace norvo
