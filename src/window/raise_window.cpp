/*
 * Brings a window to the user with the launcher's startup id, or only shows and focuses it through
 * GLFW when there is no id or no X11 handle. The id and its timestamp become window properties
 * before the window is shown; then come the activation request and the message ending the
 * launcher's notification. The final flush pushes out what Xlib still buffers.
 */
#include "window/raise_window.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace norvo {

namespace {

constexpr long SOURCE_APPLICATION = 1;

void set_startup_id(Display *display, Window window, const std::string &id)
{
    XChangeProperty(display, window, XInternAtom(display, "_NET_STARTUP_ID", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(id.data()), static_cast<int>(id.size()));
}

void set_user_time(Display *display, Window window, unsigned long time)
{
    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
    const long value = static_cast<long>(time);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&value), 1);
}

void ask_activation(Display *display, Window window, unsigned long time)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = SOURCE_APPLICATION;
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = 0;
    // Window managers receive such requests through the root window with these substructure masks.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &event);
}

// The startup notification's "remove" message, which ends the launcher's busy
// feedback for this id: sent to the root window in pieces of 20 bytes, the
// first as _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO, the text's
// final NUL included.
void end_startup(Display *display, Window window, const std::string &id)
{
    std::string message = "remove: ID=\"";
    for (const char c : id) {
        // Escaped so that the id can't end the quoted value early.
        if (c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    message += '"';
    message += '\0';
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    // The text before the id has 12 characters, so a plain 10-character id makes 24 bytes with the
    // closing quote and the NUL: one message of 20, one of 4.
    for (std::size_t at = 0; at < message.size(); at += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = at == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, message.data() + at, std::min<std::size_t>(20, message.size() - at));
        XSendEvent(display, DefaultRootWindow(display), False, PropertyChangeMask, &event);
    }
}

}  // namespace

unsigned long startup_id_time(const std::string &startup_id)
{
    const std::size_t at = startup_id.rfind("_TIME");
    if (at == std::string::npos)
        return 0;
    // Skips the 5 characters of the last "_TIME"; the rest must be digits to the end.
    // "app_TIME4821" gives 4821, while "app_TIME48x", "app_TIME" and an overflowing number give 0.
    const char *first = startup_id.data() + at + 5;
    const char *last = startup_id.data() + startup_id.size();
    unsigned long time = 0;
    const auto [end, ec] = std::from_chars(first, last, time);
    return ec == std::errc() && end == last ? time : 0;
}

void raise_window(GLFWwindow *window, const Activation &activation)
{
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED))
        glfwRestoreWindow(window);
    Display *display = glfwGetX11Display();
    const Window x_window = glfwGetX11Window(window);
    const std::string &id = activation.startup_id.empty() ? activation.token : activation.startup_id;
    if (display == nullptr || x_window == 0 || id.empty()) {
        glfwShowWindow(window);
        glfwFocusWindow(window);
        return;
    }
    // Before the window is mapped: a window manager judges a newly mapped
    // window by these.
    const unsigned long time = startup_id_time(id);
    set_startup_id(display, x_window, id);
    // A user time of 0 would ask the window manager not to focus the window when it is mapped, so
    // without a timestamp the property is left alone.
    if (time != 0)
        set_user_time(display, x_window, time);
    glfwShowWindow(window);
    ask_activation(display, x_window, time);
    end_startup(display, x_window, id);
    XFlush(display);
}

}  // namespace norvo
