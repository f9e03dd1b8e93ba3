// A recording stand-in for the tray module, for tests of the application side.
#include "fake_systray.h"

#include <cstdio>

FakeSystray FAKE_SYSTRAY;

namespace {
std::string text_or_null(const char *text) { return text ? text : "<null>"; }
}  // namespace

void systray_init(SystrayAction, const std::uint8_t *, int, int) {}
void systray_set_main_window(SystrayMainWindow) {}
void systray_show_main() {}
void systray_hide_main() {}

void systray_notify_call(int kind, const char *peer, const char *name, const char *info)
{
    FAKE_SYSTRAY.calls.push_back({kind, text_or_null(peer), text_or_null(name), text_or_null(info)});
}

void systray_destroy()
{
    std::fprintf(stderr, "systray_destroy\n");
}
