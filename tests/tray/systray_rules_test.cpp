// The tray's pure rules: the caller line and the call window's click map.
#include <gtest/gtest.h>

#include <string>

#include "systray.h"

using systray_detail::caller_line;
using systray_detail::Click;
using systray_detail::mini_window_click;

// A null name counts like an empty one. A null peer does too, but it differs from "Jean", so the
// combined form is kept with nothing between the parentheses.
TEST(CallerLine, NameAndPeerCombineOnlyWhenTheyDiffer)
{
    EXPECT_EQ(caller_line("+33612345678", "Jean Dupont"), "Jean Dupont (+33612345678)");
    EXPECT_EQ(caller_line("0612345678", "0612345678"), "0612345678");
    EXPECT_EQ(caller_line("0612345678", ""), "0612345678");
    EXPECT_EQ(caller_line("0612345678", nullptr), "0612345678");
    EXPECT_EQ(caller_line(nullptr, nullptr), "");
    EXPECT_EQ(caller_line(nullptr, "Jean"), "Jean ()");
}

TEST(CallerLine, LongTextIsCutOnACharacterBoundary)
{
    // "é" is two bytes: 70 of them put a character across byte 127.
    std::string name;
    for (int i = 0; i < 70; ++i)
        name += "é";
    // The name alone is 140 bytes, so the number after it is lost entirely. The limit of 127 would
    // split the 64th "é", which leaves 63 × 2 = 126 bytes.
    const std::string line = caller_line("0612345678", name.c_str());
    EXPECT_EQ(line.size(), 126u);
    EXPECT_EQ(line, name.substr(0, 126));

    // Four-byte characters: 127 = 31 × 4 + 3, so 31 whole ones remain.
    std::string emoji;
    for (int i = 0; i < 40; ++i)
        emoji += "📞";
    // The text is passed as the peer this time, so the cut is checked without a name too.
    EXPECT_EQ(caller_line(emoji.c_str(), nullptr), emoji.substr(0, 124));

    // One-byte characters can fill the limit exactly, which shows that it is 127 bytes and not
    // 126.
    const std::string ascii(200, 'a');
    EXPECT_EQ(caller_line(ascii.c_str(), nullptr), ascii.substr(0, 127));
}

// The corners belong to the buttons: x 14 to 146 and 154 to 296, y 56 to 88, while 13, 297, 55 and
// 89 fall outside. The same point means different things for the two kinds: the left button
// answers an incoming call but hangs up one in progress.
TEST(MiniWindowClick, MapsEveryAreaForBothKinds)
{
    struct Case {
        int x, y;
        Click incoming, in_progress;
    };
    const Case cases[] = {
        {14, 56, Click::ShowMainThenAnswer, Click::Hangup},  // left button, top-left corner
        {146, 88, Click::ShowMainThenAnswer, Click::Hangup}, // left button, bottom-right corner
        {80, 72, Click::ShowMainThenAnswer, Click::Hangup},
        {13, 72, Click::ShowMain, Click::ShowMain},          // beside the left button
        {150, 70, Click::ShowMain, Click::ShowMain},         // between the buttons
        {154, 56, Click::Hangup, Click::ShowMain},           // right button corners
        {296, 88, Click::Hangup, Click::ShowMain},
        {220, 72, Click::Hangup, Click::ShowMain},
        {297, 72, Click::ShowMain, Click::ShowMain},         // beside the right button
        {80, 55, Click::ShowMain, Click::ShowMain},          // just above the buttons
        {220, 89, Click::ShowMain, Click::ShowMain},         // just below
        {100, 20, Click::ShowMain, Click::ShowMain},         // header
        {100, 40, Click::ShowMain, Click::ShowMain},         // caller line
    };
    for (const Case &c : cases) {
        // Adds the point to any failure message, since all cases share the two checks below.
        SCOPED_TRACE("(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
        EXPECT_EQ(mini_window_click(1, c.x, c.y), c.incoming);
        EXPECT_EQ(mini_window_click(2, c.x, c.y), c.in_progress);
    }
}

// The sides must agree with the click map above: "Répondre" and "Raccrocher" sit on the left,
// where a click answers or hangs up, and "Agrandir" on the right, where it shows the main window.
// Changing one without the other would make a button do something else than it says.
TEST(MiniWindowButtons, NamesAreTheWordsWithoutTheSymbols)
{
    const auto incoming = systray_detail::mini_window_buttons(1);
    EXPECT_STREQ(incoming.left.label, "📞 Répondre");
    EXPECT_STREQ(incoming.left.name, "Répondre");
    EXPECT_STREQ(incoming.right.label, "✖ Refuser");
    EXPECT_STREQ(incoming.right.name, "Refuser");
    const auto in_progress = systray_detail::mini_window_buttons(2);
    EXPECT_STREQ(in_progress.left.label, "✖ Raccrocher");
    EXPECT_STREQ(in_progress.left.name, "Raccrocher");
    EXPECT_STREQ(in_progress.right.label, "↗ Agrandir");
    EXPECT_STREQ(in_progress.right.name, "Agrandir");
}

// The scale is the dpi over 96, divided by the factor GTK already applies: 120 / 96 = 1.25, and
// 192 / 96 / 2 = 1.
TEST(MiniWindowScale, FollowsXftDpiAtFractionalScales)
{
    using systray_detail::mini_window_scale;
    using systray_detail::xft_dpi_of_resources;
    EXPECT_DOUBLE_EQ(mini_window_scale(0, 1), 1.0);  // no dpi named
    EXPECT_DOUBLE_EQ(mini_window_scale(120, 1), 1.25);
    EXPECT_DOUBLE_EQ(mini_window_scale(144, 1), 1.5);
    EXPECT_DOUBLE_EQ(mini_window_scale(192, 1), 2.0);
    EXPECT_DOUBLE_EQ(mini_window_scale(192, 2), 1.0);  // GTK already draws at 2
    // 10 / 96 is about 0.1, which is raised to the floor of 0.5.
    EXPECT_DOUBLE_EQ(mini_window_scale(10, 1), 0.5);

    // The value may follow a tab or spaces, have a fraction and stand on any line. A missing
    // entry, a word instead of a number or a null string gives 0, which mini_window_scale() takes
    // as no dpi and turns into 1.0.
    EXPECT_DOUBLE_EQ(xft_dpi_of_resources("Xft.dpi:\t144\n"), 144);
    EXPECT_DOUBLE_EQ(xft_dpi_of_resources("Xcursor.size:\t24\nXft.dpi:  120.5\nXft.hinting:\t1\n"), 120.5);
    EXPECT_DOUBLE_EQ(xft_dpi_of_resources("Xft.dpi:\tbeaucoup\n"), 0);
    EXPECT_DOUBLE_EQ(xft_dpi_of_resources("Xft.antialias:\t1\n"), 0);
    EXPECT_DOUBLE_EQ(xft_dpi_of_resources(nullptr), 0);
}

// The first argument is the X display, the second the Wayland one. An empty X display counts as
// none, and x11 stays in the list as the second choice after wayland.
TEST(GdkBackends, X11WheneverADisplayIsNamedElseWayland)
{
    using systray_detail::gdk_backends;
    EXPECT_STREQ(gdk_backends(":0", nullptr), "x11");
    EXPECT_STREQ(gdk_backends(":0", "wayland-0"), "x11");  // XWayland beside the compositor
    EXPECT_STREQ(gdk_backends(nullptr, "wayland-0"), "wayland,x11");
    EXPECT_STREQ(gdk_backends("", "wayland-0"), "wayland,x11");
    EXPECT_STREQ(gdk_backends(nullptr, nullptr), "x11");
}

TEST(TrayModule, InstalledPlaceThenBesideTheProgram)
{
    using systray_detail::module_candidates;
    // A relative library folder is resolved from the parent of the program's folder. The ".." is
    // left in the path, so the expected strings must spell it out.
    EXPECT_EQ(module_candidates("/usr/bin/norvo-telecom", "lib/x86_64-linux-gnu/norvo-telecom"),
              (std::vector<std::string>{"/usr/bin/../lib/x86_64-linux-gnu/norvo-telecom/norvo-telecom-tray.so",
                                        "/usr/bin/norvo-telecom-tray.so"}));
    // An absolute library folder is used as it is, and still comes before the program's own
    // folder.
    EXPECT_EQ(module_candidates("/opt/n/bin/norvo-telecom", "/opt/n/lib"),
              (std::vector<std::string>{"/opt/n/lib/norvo-telecom-tray.so", "/opt/n/bin/norvo-telecom-tray.so"}));
    // With no library folder named, only the place beside the program remains.
    EXPECT_EQ(module_candidates("/work/build/norvo-telecom", ""),
              (std::vector<std::string>{"/work/build/norvo-telecom-tray.so"}));
    // Never a path relative to wherever the program was started from.
    EXPECT_TRUE(module_candidates("norvo-telecom", "lib").empty());
    EXPECT_TRUE(module_candidates("", "lib").empty());
}

// The rule takes the length of the absence as an argument instead of reading a clock, so the
// five-second limit is tested without waiting. Until then the earlier state is reported unchanged,
// Unknown included; at exactly 5000 ms it becomes Absent.
TEST(TrayHost, AHostGoneBrieflyStillCountsAsThere)
{
    using systray_detail::host_while_absent;
    using std::chrono::milliseconds;
    struct Case {
        SystrayHost before;
        milliseconds absent_for;
        SystrayHost reported;
    };
    const Case cases[] = {
        {SystrayHost::Present, milliseconds(0), SystrayHost::Present},
        {SystrayHost::Present, milliseconds(4999), SystrayHost::Present},  // a screen lock's blink
        {SystrayHost::Present, milliseconds(5000), SystrayHost::Absent},
        {SystrayHost::Unknown, milliseconds(3000), SystrayHost::Unknown},  // a panel not started yet
        {SystrayHost::Unknown, milliseconds(60000), SystrayHost::Absent},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_while_absent(c.before, c.absent_for), c.reported) << c.absent_for.count();
}
