// The tray's pure rules: the caller line shown in the notification and the call
// window, and what a click in the call window does.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "systray.h"
#include "tray_module.h"

namespace systray_detail {

namespace {

constexpr std::size_t CALLER_LINE_MAX_BYTES = 127;

// The 310 × 98 window's two buttons, bounds inclusive.
constexpr int BUTTON_TOP = 56;
constexpr int BUTTON_BOTTOM = 88;
constexpr int LEFT_BUTTON_X0 = 14;
constexpr int LEFT_BUTTON_X1 = 146;
constexpr int RIGHT_BUTTON_X0 = 154;
constexpr int RIGHT_BUTTON_X1 = 296;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts at most `max` bytes, backing off to the start of a character.
std::string cut_utf8(std::string text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    // text[end] is the first byte dropped. While it is a continuation byte the cut would fall
    // inside a character, so the end moves back to that character's lead byte: with "é" in bytes
    // 126 and 127 and a limit of 127, the result is 126 bytes long.
    std::size_t end = max;
    while (end > 0 && is_continuation_byte(text[end]))
        --end;
    text.resize(end);
    return text;
}

}  // namespace

SystrayHost host_while_absent(SystrayHost before, std::chrono::milliseconds absent_for)
{
    // The comparison is strict: at 4999 ms the earlier state still holds, even Unknown, and at
    // 5000 ms the answer is Absent.
    return absent_for < SYSTRAY_HOST_ABSENT_GRACE ? before : SystrayHost::Absent;
}

std::string caller_line(const char *peer, const char *name)
{
    std::string line = peer ? peer : "";
    if (name && *name && line != name)
        line = std::string(name) + " (" + line + ")";
    // The limit applies to the composed line, so a long name takes room from the peer that follows
    // it.
    return cut_utf8(std::move(line), CALLER_LINE_MAX_BYTES);
}

std::vector<std::string> module_candidates(const std::string &program, const std::string &module_dir)
{
    if (program.empty() || program.front() != '/')
        return {};
    // The leading slash checked above guarantees that rfind succeeds, and the folder keeps its
    // trailing slash. For "/opt/n/bin/app" and "lib/n" the first candidate is
    // "/opt/n/bin/../lib/n/" plus the file name, the second "/opt/n/bin/" plus the file name.
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const std::string file = std::string("/") + NORVO_TRAY_MODULE_FILE;
    std::vector<std::string> out;
    if (!module_dir.empty())
        out.push_back((module_dir.front() == '/' ? module_dir : folder + "../" + module_dir) + file);
    out.push_back(folder + NORVO_TRAY_MODULE_FILE);
    return out;
}

Click mini_window_click(int kind, int x, int y)
{
    if (y < BUTTON_TOP || y > BUTTON_BOTTOM)
        return Click::ShowMain;
    // These cases must match the labels of mini_window_buttons: for kind 1 left answers and right
    // declines; for other kinds left hangs up and right falls through to ShowMain, which is what
    // "Agrandir" promises.
    if (x >= LEFT_BUTTON_X0 && x <= LEFT_BUTTON_X1)
        return kind == 1 ? Click::ShowMainThenAnswer : Click::Hangup;
    if (x >= RIGHT_BUTTON_X0 && x <= RIGHT_BUTTON_X1 && kind == 1)
        return Click::Hangup;
    return Click::ShowMain;
}

MiniButtons mini_window_buttons(int kind)
{
    if (kind == 1)
        return {{"📞 Répondre", "Répondre"}, {"✖ Refuser", "Refuser"}};
    return {{"✖ Raccrocher", "Raccrocher"}, {"↗ Agrandir", "Agrandir"}};
}

double mini_window_scale(double xft_dpi, int gdk_scale)
{
    const double dpi = xft_dpi > 0 ? xft_dpi : 96.0;
    // 144 dpi at GDK scale 1 gives 1.5; 192 dpi at scale 2 gives 1.0, since GTK already doubles
    // the drawing. A scale below 1 counts as 1, which avoids dividing by zero.
    return std::max(0.5, dpi / 96.0 / std::max(1, gdk_scale));
}

double xft_dpi_of_resources(const char *resources)
{
    if (resources == nullptr)
        return 0;
    constexpr std::string_view key = "Xft.dpi:";
    const std::string_view all(resources);
    for (std::size_t at = 0; at < all.size();) {
        // On a last line without a newline find returns npos; the clamp to the size ends the line
        // there, and the next start lies past the end, which stops the loop.
        const std::size_t end = std::min(all.find('\n', at), all.size());
        std::string_view line = all.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        double dpi = 0;
        // from_chars ignores the locale, so "96.5" reads the same where the decimal mark is a
        // comma.
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        // The first matching line decides: an unreadable or non-positive value gives 0 without
        // looking further.
        return ec == std::errc() && dpi > 0 ? dpi : 0;
    }
    return 0;
}

}  // namespace systray_detail

namespace systray_detail {

const char *gdk_backends(const char *display, const char *wayland_display)
{
    const bool x11 = display != nullptr && *display != '\0';
    const bool wayland = wayland_display != nullptr && *wayland_display != '\0';
    // With neither display named the answer is also "x11".
    if (x11 || !wayland)
        return "x11";
    return "wayland,x11";
}

}  // namespace systray_detail
