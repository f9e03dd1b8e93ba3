// The running application drawn headless, for the tests of the frame loop and
// of the screens: a private data folder, recorded ports, and helpers to start
// it, draw frames, click by label and wait for work done off the window's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/norvo_app.h"
#include "local_server.h"
#include "recording_ports.h"
#include "temp_dir.h"
#include "ui_harness.h"

namespace norvo::test {

inline SipAccount test_line(const std::string &user, const std::string &name = "")
{
    return SipAccount{.provisioning_url = "https://pbx.example/app/provision/index.php?address=" + user,
                      .user = user,
                      .domain = "pbx.example",
                      .ha1 = "0123456789abcdef0123456789abcdef",
                      .proxy = "sip:127.0.0.1:5061;transport=tls",
                      .display_name = name};
}

class AppFixture : public ::testing::Test {
protected:
    explicit AppFixture(UiHarnessOptions options = {}) : ui(options) {}

    TempDir home;
    ScopedEnv appdata{"APPDATA", home.path()};
    UiHarness ui;
    Recorder rec;
    std::unique_ptr<NorvoApp> app;
    FrameInput input;

    std::string config_path() const { return home.path() + "/NorvoTelecom/config.json"; }

    void save_lines(std::vector<SipAccount> lines, std::uint64_t active = 0)
    {
        SavedConfig c;
        c.accounts = std::move(lines);
        c.active_line = active;
        std::filesystem::create_directories(home.path() + "/NorvoTelecom");
        ASSERT_TRUE(save_config_file(c, config_path()));
    }
    // Builds the application as the window does: a first frame, then what
    // starts beside it.
    void launch(AppStart start = {})
    {
        const StartImages images = decode_start_images(1.0f);
        app = build_app(recording_ports(rec), start, images);
        frame();
        start_app(*app, start, images);
    }
    void frame()
    {
        ui.frame([this] { update(*app, input); });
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
    // Draws frames until the provisioning fetch, device listing and SMS send
    // in flight have all been taken (bounded).
    void settle()
    {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        auto busy = [this] {
            return app->tasks.provisioning.running() || app->tasks.devices.running() ||
                   app->tasks.sms_send.running();
        };
        while (busy() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            frame();
        }
        EXPECT_FALSE(busy()) << "background work never ended";
        frame();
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

// With saved lines, in a window tall enough for every panel.
class ScreenTest : public AppFixture {
protected:
    ScreenTest() : AppFixture({.display = {1280, 1600}}) {}

    // Starts the application with these lines saved, and draws a first frame.
    void start(std::vector<SipAccount> lines = {test_line("101"), test_line("102")}, std::uint64_t active = 0)
    {
        save_lines(std::move(lines), active);
        launch();
    }
};

}  // namespace norvo::test
