// Work that must not hold up the window (a web request, a device enumeration):
// it runs on its own short-lived thread and the frame loop takes its one result
// without waiting. The task is owned by the user-interface thread.
#pragma once

#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/channel.h"

namespace norvo {

template <class T>
class BackgroundTask {
public:
    // True from start until the result has been taken.
    bool running() const { return rx_.has_value(); }

    // Runs work on a detached thread, unless a run is already going on. The
    // work must own everything it uses (copies, not references to the app).
    // False when nothing was started.
    bool start(std::function<T()> work)
    {
        if (running())
            return false;
        auto [tx, rx] = Channel<T>::make();
        try {
            std::thread([work = std::move(work), tx = std::move(tx)] {
                tx.send(work());  // false once the receiver is gone: nobody waits any more
            }).detach();
        } catch (const std::system_error &) {
            return false;
        }
        rx_ = std::move(rx);
        return true;
    }

    // The result, once it has come; the task is then free for another run.
    std::optional<T> take()
    {
        if (!rx_)
            return std::nullopt;
        std::optional<T> result = rx_->try_recv();
        // A worker that ended without a result (it threw) must not keep the task busy.
        if (result || rx_->disconnected())
            rx_.reset();
        return result;
    }

private:
    std::optional<typename Channel<T>::Receiver> rx_;
};

}  // namespace norvo
