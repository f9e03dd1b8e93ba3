// Drives the tray module for the desktop test: prints a line for every action
// and every request to show the main window, and takes commands on stdin:
//   notify KIND|PEER|NAME|INFO   shows a call (an empty field is passed as null
//                                when written as "-")
//   destroy                      removes the icon, then exits 0
// The quit action (code 2) removes the icon and exits 0, as the program does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "systray.h"

namespace {

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void on_action(std::uint32_t code)
{
    say("action " + std::to_string(code));
    if (code == SYSTRAY_QUIT) {
        systray_destroy();
        std::_Exit(0);
    }
}

// A 32 × 32 icon: a blue disc on transparent pixels.
std::vector<std::uint8_t> make_icon()
{
    std::vector<std::uint8_t> rgba(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int dx = x - 16;
            const int dy = y - 16;
            if (dx * dx + dy * dy > 14 * 14)
                continue;
            std::uint8_t *p = &rgba[static_cast<std::size_t>(y * 32 + x) * 4];
            p[0] = 0;
            p[1] = 174;
            p[2] = 229;
            p[3] = 255;
        }
    return rgba;
}

std::vector<std::string> split_fields(const std::string &text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        fields.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos)
            return fields;
        start = bar + 1;
    }
}

const char *field_or_null(const std::vector<std::string> &fields, std::size_t i)
{
    return i < fields.size() && fields[i] != "-" ? fields[i].c_str() : nullptr;
}

}  // namespace

int main()
{
    systray_set_main_window({[] { say("show main"); }, [] { say("hide main"); }});
    const std::vector<std::uint8_t> icon = make_icon();
    systray_init(on_action, icon.data(), 32, 32);
    say("started");

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("notify ", 0) == 0) {
            const auto fields = split_fields(line.substr(7));
            systray_notify_call(std::atoi(fields[0].c_str()), field_or_null(fields, 1), field_or_null(fields, 2),
                                field_or_null(fields, 3));
            say("notified");
        } else if (line == "destroy") {
            systray_destroy();
            systray_destroy();
            say("destroyed");
            return 0;
        }
    }
    systray_destroy();
    return 0;
}
