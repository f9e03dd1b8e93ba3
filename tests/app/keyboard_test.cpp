// The window used by keyboard alone: Tab order over every screen, Enter and
// Space on the focused widget, its ring, and the shortcuts (never the ones that
// mean text while a field is being edited).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "screen_fixture.h"
#include "screens/shortcuts.h"
#include "ui/focus.h"
#include "ui/palette.h"

namespace norvo {
namespace {

using Commands = std::vector<std::string>;

constexpr int KEY_TAB = 258;
constexpr int KEY_ENTER = 257;
constexpr int KEY_SPACE = 32;
constexpr int KEY_ESCAPE = 256;

class Keyboard : public test::ScreenTest {
protected:
    // A key with its modifiers down for one frame, then up for one.
    void press(int key, bool ctrl = false, bool shift = false)
    {
        ImGui::SetCurrentContext(ui.context());
        ImGuiIO &io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeysDown[key] = true;
        frame();
        io.KeysDown[key] = false;
        frame();
        io.KeyCtrl = io.KeyShift = false;
        frame();
    }
    void type(const char *utf8)
    {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        frame();
        frame();
    }
    // The label of the widget holding the keyboard focus, empty when none.
    std::string focused()
    {
        ImGui::SetCurrentContext(ui.context());
        for (const auto &[label, item] : ui.ui().items)
            if (item.id != 0 && item.id == GImGui->NavId)
                return label;
        return {};
    }
    std::vector<std::string> stop_labels()
    {
        std::vector<std::string> labels;
        for (const ui::TabStop &stop : ui.ui().tab_stops)
            for (const auto &[label, item] : ui.ui().items)
                if (item.id == stop.id) {
                    labels.push_back(label);
                    break;
                }
        return labels;
    }
    void incoming(const std::string &id)
    {
        send({SipEvent::CallIncoming{id, 0, "sip:5145550000@pbx.example", "Marie"}});
    }
    void active_call(const std::string &id)
    {
        rec.send({SipEvent::CallOutgoing{id, 0, "sip:102@pbx.example", ""}});
        send({SipEvent::CallEstablished{id, 0, "sip:102@pbx.example", "G722"}});
    }
};

std::ptrdiff_t position(const std::vector<std::string> &v, const std::string &label)
{
    return std::find(v.begin(), v.end(), label) - v.begin();
}

// Tab visits every tab stop once, in drawing order, then wraps; Shift+Tab goes
// back. The order starts in the side panel, then the top bar's line buttons,
// then the screen.
TEST_F(Keyboard, TabWalksEveryWidgetOfEachScreenInReadingOrder)
{
    start();
    const struct {
        Screen screen;
        const char *widget;  // one widget of the screen itself
    } screens[] = {
        {Screen::Dialer, "##dial_input"},          {Screen::History, "Tous"},
        {Screen::Contacts, "##contact_search"},    {Screen::Voicemail, "Boîte vocale générale (*98)"},
        {Screen::Sms, "##sms_new"},                {Screen::Settings, "Activer la sonnerie lors des appels entrants"},
    };
    for (const auto &s : screens) {
        SCOPED_TRACE(static_cast<int>(s.screen));
        app->screen = s.screen;
        frame();
        frame();
        const std::vector<std::string> order = stop_labels();
        ASSERT_GT(order.size(), 8u);
        EXPECT_EQ(order.front(), "Clavier & Appel");
        EXPECT_LT(position(order, "Paramètres & Sonneries"), position(order, "Ligne 1 · Poste 101##line0"));
        EXPECT_LT(position(order, "Ligne 1 · Poste 101##line0"), position(order, s.widget));

        std::vector<std::string> visited;
        for (std::size_t i = 0; i < order.size(); ++i) {
            press(KEY_TAB);
            visited.push_back(focused());
            if (i == 0) {
                EXPECT_TRUE(ui::focus_ring_shown());
            }
        }
        EXPECT_EQ(visited, order);
        // A field reached is being edited: Tab leaves it for the next stop.
        press(KEY_TAB);
        EXPECT_EQ(focused(), order.front());  // wraps
        press(KEY_TAB, false, true);
        EXPECT_EQ(focused(), order.back());
        press(KEY_TAB, false, true);
        EXPECT_EQ(focused(), order[order.size() - 2]);
        // Leave the focus where the next screen starts from nothing.
        ImGui::SetCurrentContext(ui.context());
        ImGui::ClearActiveID();
        GImGui->NavId = 0;
    }
}

TEST_F(Keyboard, EnterAndSpacePressTheFocusedWidgetAndItsRingShows)
{
    start();
    press(KEY_TAB);
    press(KEY_TAB);
    ASSERT_EQ(focused(), "Historique & Rec");
    // The 2-point ACCENT ring just outside the button's left edge.
    const ui::LabeledItem &button = item("Historique & Rec");
    const float y = (button.min.y + button.max.y) / 2;
    EXPECT_EQ(ui.colour_at({button.min.x - ui::FOCUS_RING_GAP - ui::FOCUS_RING_WIDTH / 2, y}), ACCENT);

    press(KEY_ENTER);
    EXPECT_EQ(app->screen, Screen::History);
    press(KEY_TAB);
    press(KEY_SPACE);
    EXPECT_EQ(app->screen, Screen::Contacts);
    // A click hides the ring again.
    click("##contact_search");
    EXPECT_FALSE(ui::focus_ring_shown());
}

TEST_F(Keyboard, WholeCallWithKeysAlone)
{
    start();
    type("102");
    press(KEY_ENTER);
    EXPECT_EQ(take_commands(), Commands{"dial 102"});
    send({SipEvent::CallEstablished{"c1", 0, "sip:102@pbx.example", "G722"}});
    press(KEY_ESCAPE);  // never hangs up
    EXPECT_TRUE(take_commands().empty());
    press('H', true, true);
    EXPECT_EQ(take_commands(), Commands{"hangup c1"});
}

TEST_F(Keyboard, ShortcutsReachTheCallControls)
{
    start();
    incoming("c1");
    press('H', true, true);  // a ringing call is never hung up by the hang-up keys
    EXPECT_TRUE(take_commands().empty());
    press('D', true, true);
    EXPECT_EQ(take_commands(), Commands{"hangup c1"});
    press('R', true, true);
    EXPECT_EQ(take_commands(), Commands{"answer c1"});
    press(KEY_ENTER);
    EXPECT_EQ(take_commands(), Commands{"answer c1"});

    send({SipEvent::CallClosed{"c1", ""}});
    active_call("c2");
    take_commands();
    press('M', true, true);
    EXPECT_TRUE(app->calls.muted);
    press('P', true, true);
    EXPECT_EQ(take_commands(), (Commands{"mute", "hold c2"}));
    press('T', true, true);
    EXPECT_TRUE(app->show_transfer);
    type("104");  // the transfer field took the focus
    EXPECT_EQ(app->transfer_target, "104");
    EXPECT_TRUE(take_commands().empty());  // not DTMF
}

TEST_F(Keyboard, ScreenAndNumberFieldShortcuts)
{
    start();
    for (int i = 0; i < 6; ++i) {
        press('1' + i, true);
        EXPECT_EQ(app->screen, static_cast<Screen>(i));
    }
    press('L', true);
    EXPECT_EQ(app->screen, Screen::Dialer);
    EXPECT_EQ(focused(), "##dial_input");
    type("5a");
    EXPECT_EQ(app->dial_input, "5a");  // typed into the field, not taken as a key
    // Ctrl+digit cannot mean text: it works from inside the field too.
    press('3', true);
    EXPECT_EQ(app->screen, Screen::Contacts);
}

TEST_F(Keyboard, KeysThatMeanTextNeverFireWhileAFieldIsEdited)
{
    start();
    active_call("c1");
    click("Transférer");
    ui.click("##transfer_target");
    incoming("c2");  // rings in while the field is being edited
    take_commands();
    press(KEY_ENTER);  // closes the field; does not answer
    for (const std::string &c : take_commands())
        EXPECT_NE(c, "answer c2");
    press(KEY_ENTER);  // the field closed: now Enter answers (holding the first call)
    EXPECT_EQ(take_commands(), (Commands{"hold c1", "answer c2"}));
}

TEST(ShortcutChords, TextKeysAreToldFromTheOthers)
{
    const struct {
        Chord chord;
        bool text;
    } cases[] = {
        {{'M'}, true},          {{'M', false, true}, true},     {{257}, true},           {{257, true}, true},
        {{'A', true}, true},    {{'C', true}, true},            {{'V', true}, true},     {{'X', true}, true},
        {{'Z', true}, true},    {{'Z', true, true}, true},      {{259, true}, true},     {{263, true, true}, true},
        {{'1', true}, false},   {{'L', true}, false},           {{'H', true, true}, false}, {{'A', true, true}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chord_means_text(c.chord), c.text) << c.chord.key << " ctrl " << c.chord.ctrl << " shift "
                                                     << c.chord.shift;
    // The shortcuts that would fire inside a field are exactly those that cannot mean text.
    for (const Shortcut &s : shortcuts())
        EXPECT_EQ(chord_means_text(s.chord), s.keys == "Entrée") << s.keys;
}

}  // namespace
}  // namespace norvo
