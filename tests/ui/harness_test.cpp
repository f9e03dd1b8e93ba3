/*
 * Drives a one-field ImGui form through the UI harness: typed text and key presses must reach the
 * field's buffer, and a click on a label that was not drawn must fail the test with that label in
 * the message.
 */
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ui/ui.h"
#include "ui_harness.h"

namespace norvo {
namespace {

struct Form {
    char number[64] = "";
    int submitted = 0;
};

void draw_form(Form &f)
{
    test::in_window([&f] {
        if (ImGui::InputText("##numero", f.number, sizeof f.number, ImGuiInputTextFlags_EnterReturnsTrue))
            ++f.submitted;
        ui::note_item("##numero");
    });
}

TEST(UiHarness, TypesIntoAFieldAndPressesKeys)
{
    test::UiHarness h;
    Form f;
    h.frame([&f] { draw_form(f); });
    ASSERT_TRUE(h.type_text("##numero", "+33 1 23 é"));
    EXPECT_STREQ(f.number, "+33 1 23 é");
    // Two presses remove two characters, not two bytes: first é, which takes two bytes in UTF-8,
    // then the space before it.
    h.press_key(ImGuiKey_Backspace);
    h.press_key(ImGuiKey_Backspace);
    EXPECT_STREQ(f.number, "+33 1 23");
    h.press_key(ImGuiKey_Enter);
    EXPECT_EQ(f.submitted, 1);
}

TEST(UiHarness, UnknownLabelFailsTheTestByName)
{
    test::UiHarness h;
    Form f;
    h.frame([&f] { draw_form(f); });
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(h.click("Appeler")), "no widget labelled \"Appeler\"");
}

}  // namespace
}  // namespace norvo
