// A running application with saved lines, drawn headless in a window tall
// enough for every panel, for tests of the dialer and the call workspace.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/norvo_app.h"
#include "local_server.h"
#include "recording_ports.h"
#include "temp_dir.h"
#include "ui_harness.h"

namespace norvo::test {

inline SipAccount test_line(const std::string &user)
{
    return SipAccount{.provisioning_url = "https://pbx.example/app/provision/index.php?address=" + user,
                      .user = user,
                      .domain = "pbx.example",
                      .ha1 = "0123456789abcdef0123456789abcdef",
                      .proxy = "sip:127.0.0.1:5061;transport=tls",
                      .display_name = ""};
}

class ScreenTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv appdata{"APPDATA", home.path()};
    UiHarness ui{{.display = {1280, 1600}}};
    Recorder rec;
    std::unique_ptr<NorvoApp> app;

    // Starts the application with these lines saved, and draws a first frame.
    void start(std::vector<SipAccount> lines = {test_line("101"), test_line("102")}, std::uint64_t active = 0)
    {
        SavedConfig c;
        c.accounts = std::move(lines);
        c.active_line = active;
        std::filesystem::create_directories(home.path() + "/NorvoTelecom");
        ASSERT_TRUE(save_config_file(c, home.path() + "/NorvoTelecom/config.json"));
        app = build_app(recording_ports(rec), {});
        frame();
    }
    void frame()
    {
        ui.frame([this] { update(*app, {}); });
    }
    void send(SipEvent event)
    {
        rec.send(std::move(event));
        frame();
    }
    // Clicks, then draws one more frame so the registry shows the result.
    bool click(const std::string &label)
    {
        const bool found = ui.click(label);
        frame();
        return found;
    }
    // Drawn in the last frame.
    bool shown(const std::string &label) { return ui.ui().items.contains(label); }
    const ui::LabeledItem &item(const std::string &label)
    {
        static const ui::LabeledItem none{};
        const auto it = ui.ui().items.find(label);
        EXPECT_NE(it, ui.ui().items.end()) << label;
        return it == ui.ui().items.end() ? none : it->second;
    }
    float centre_x(const std::string &label)
    {
        const ui::LabeledItem &i = item(label);
        return (i.min.x + i.max.x) / 2;
    }
    // The engine commands sent since the last call.
    std::vector<std::string> take_commands() { return std::exchange(rec.commands, {}); }
};

}  // namespace norvo::test
