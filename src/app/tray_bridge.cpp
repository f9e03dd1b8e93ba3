// The application's side of the notification area: the tray action queue, the
// call id behind the mini window's hang-up button, and the tray's action handler.
#include "app/tray_bridge.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "sip/sip.h"
#include "systray.h"

namespace norvo {

namespace {

// Lines get this long to unregister before the process ends.
constexpr auto QUIT_GRACE = std::chrono::milliseconds(1200);

std::string c_text(std::string_view text)
{
    return text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
}

[[noreturn]] void quit_process()
{
    stop_engine();
    std::this_thread::sleep_for(QUIT_GRACE);
    systray_destroy();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Other threads are still running; leave without running destructors under them.
    std::_Exit(0);
}

}  // namespace

TrayCodeReceiver open_tray_action_queue()
{
    auto [tx, rx] = Channel<std::uint32_t>::make();
    std::lock_guard lock(TRAY_ACTION_TX.lock);
    TRAY_ACTION_TX.tx = std::move(tx);
    return std::move(rx);
}

void notify_tray_call(int kind, std::string_view call, std::string_view peer, std::string_view name,
                      std::string_view info)
{
    {
        std::lock_guard lock(WIDGET_CALL.lock);
        WIDGET_CALL.id = std::string(call);
    }
    const std::string peer_text = c_text(peer);
    const std::string name_text = c_text(name);
    const std::string info_text = c_text(info);
    systray_notify_call(kind, peer_text.c_str(), name_text.c_str(), info_text.c_str());
}

void on_tray_action(std::uint32_t code)
{
    if (code == SYSTRAY_QUIT)
        quit_process();
    if (code == SYSTRAY_HANGUP) {
        std::string call;
        {
            std::lock_guard lock(WIDGET_CALL.lock);
            call = WIDGET_CALL.id;
        }
        if (!call.empty())
            hangup(call);
    }
    std::lock_guard lock(TRAY_ACTION_TX.lock);
    if (TRAY_ACTION_TX.tx)
        TRAY_ACTION_TX.tx->send(code);
}

}  // namespace norvo
