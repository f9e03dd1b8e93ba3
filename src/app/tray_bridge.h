// The application's side of the notification area: the queue that carries the
// tray's action codes to the window, the call shown in the mini window, and the
// action handler run on the tray thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.h"

namespace norvo {

using TrayCodeSender = Channel<std::uint32_t>::Sender;
using TrayCodeReceiver = Channel<std::uint32_t>::Receiver;

// Sending end of the tray action queue; set when the window is built.
struct TrayActionTx {
    std::mutex lock;
    std::optional<TrayCodeSender> tx;
};
inline TrayActionTx TRAY_ACTION_TX;

// Id of the call the mini window shows.
struct WidgetCall {
    std::mutex lock;
    std::string id;
};
inline WidgetCall WIDGET_CALL;

// Makes a new queue, stores its sending end in TRAY_ACTION_TX (dropping an
// earlier one) and returns the receiving end.
TrayCodeReceiver open_tray_action_queue();

// Stores the call id in WIDGET_CALL and shows the call in the tray. A text holding
// a NUL byte is passed as empty.
void notify_tray_call(int kind, std::string_view call, std::string_view peer, std::string_view name,
                      std::string_view info);

// The tray's action function (tray thread): 2 stops the engine, waits 1.2 s,
// removes the icon and ends the process with status 0; 4 hangs up the call in
// WIDGET_CALL; every code but 2 is then queued for the window.
void on_tray_action(std::uint32_t code);

}  // namespace norvo
