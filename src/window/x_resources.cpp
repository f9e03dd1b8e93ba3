/*
 * Finds Xft.dpi in the text of an X resource database and follows it on a live X server. The
 * watch's constructor opens a connection, asks for property changes on the root window and takes a
 * first reading. From then on changed() drains the queued events and fetches the property again
 * only when one of them named it. Both readings pass through the same parser, so the value kept
 * from last time can be compared directly with the new one.
 */
#include "window/x_resources.h"

#include <charconv>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvo {

std::optional<double> xft_dpi(std::string_view resources)
{
    std::optional<double> found;
    while (!resources.empty()) {
        const std::size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name != "Xft.dpi")
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        double dpi = 0;
        // from_chars skips no blanks itself, hence the trimming above. It stops at the first
        // character that cannot belong to the number, so "120 " still gives 120.
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // The last entry wins, as in Xlib's own merge of the database.
        if (ec == std::errc{} && dpi > 0 && dpi < 10000)
            found = dpi;
        else
            found.reset();
        (void)ptr;
    }
    return found;
}

struct XResourceWatch::Connection {
    Display *display = nullptr;
    Window root = 0;
    Atom resource_manager = 0;

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    std::optional<double> read() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // Length in 32-bit units: a database of up to 4 MB.
        if (XGetWindowProperty(display, root, resource_manager, 0, 1L << 20, False, XA_STRING, &type, &format,
                               &count, &after, &data) != Success)
            return std::nullopt;
        std::optional<double> dpi;
        // count is in items of the returned format, so it is a length in bytes only when that
        // format is 8.
        if (data != nullptr && format == 8)
            dpi = xft_dpi({reinterpret_cast<const char *>(data), count});
        if (data != nullptr)
            XFree(data);
        return dpi;
    }
};

XResourceWatch::XResourceWatch()
{
    auto x = std::make_unique<Connection>();
    x->display = XOpenDisplay(nullptr);
    if (x->display == nullptr)
        return;
    x->root = DefaultRootWindow(x->display);
    x->resource_manager = XInternAtom(x->display, "RESOURCE_MANAGER", False);
    // Listening before the first read: a change in between is then not lost.
    XSelectInput(x->display, x->root, PropertyChangeMask);
    dpi_ = x->read();
    x_ = std::move(x);
}

XResourceWatch::~XResourceWatch() = default;

bool XResourceWatch::changed()
{
    if (!x_)
        return false;
    bool touched = false;
    while (XPending(x_->display) > 0) {
        XEvent event;
        XNextEvent(x_->display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == x_->resource_manager)
            touched = true;
    }
    if (!touched)
        return false;
    const std::optional<double> now = x_->read();
    // The database holds many other entries, so a rewrite often leaves Xft.dpi alone. An entry
    // that appears or disappears counts as a change, because an empty optional differs from every
    // number.
    if (now == dpi_)
        return false;
    dpi_ = now;
    return true;
}

}  // namespace norvo
