// An unbounded multi-producer, single-consumer queue between threads. The
// receiver sees the queue disconnected once every sender is gone and it is drained.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace norvo {

// Both ends share one State through shared_ptr, so whichever end goes last frees it. Its items,
// sender count and receiver flag are read and changed only under its mutex.
template <class T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> items;
        // Counts attached Sender handles, not threads; a thread holding two copies counts twice.
        int senders = 0;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
        Sender(const Sender &o) : s_(o.s_) { attach(); }
        // The count moves along with the pointer: the source is left null, so its destructor does
        // not detach, and no attach is needed here.
        Sender(Sender &&o) noexcept : s_(std::move(o.s_)) {}
        // The by-value parameter is already a counted copy or a moved handle. After the swap it
        // holds the old state and detaches from it when it is destroyed.
        Sender &operator=(Sender o) noexcept
        {
            std::swap(s_, o.s_);
            return *this;
        }
        ~Sender() { detach(); }

        // False when the receiver is gone (the value is dropped).
        bool send(T value) const
        {
            if (!s_)
                return false;
            {
                std::lock_guard lock(s_->mutex);
                // Checked under the same lock as the push, so no value can enter the queue after
                // close has emptied it.
                if (!s_->receiver_alive)
                    return false;
                s_->items.push_back(std::move(value));
            }
            // Notified after the lock is released, so the woken receiver need not wait for this
            // thread to let go of it.
            s_->ready.notify_one();
            return true;
        }

    private:
        void attach()
        {
            if (s_) {
                std::lock_guard lock(s_->mutex);
                ++s_->senders;
            }
        }
        void detach()
        {
            if (!s_)
                return;
            {
                std::lock_guard lock(s_->mutex);
                --s_->senders;
            }
            // Wakes a receiver in recv_for, which would otherwise sleep out its timeout after the
            // last sender left. It must precede the reset, which may free the State.
            s_->ready.notify_all();
            s_.reset();
        }
        std::shared_ptr<State> s_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
        Receiver(Receiver &&) noexcept = default;
        Receiver &operator=(Receiver &&o) noexcept
        {
            // Closing first makes senders of the old channel fail from now on, instead of filling
            // a queue nobody reads.
            close();
            s_ = std::move(o.s_);
            return *this;
        }
        ~Receiver() { close(); }

        // The next value without waiting, if any.
        std::optional<T> try_recv()
        {
            if (!s_)
                return std::nullopt;
            std::lock_guard lock(s_->mutex);
            return pop();
        }

        // Waits up to timeout for a value.
        std::optional<T> recv_for(std::chrono::milliseconds timeout)
        {
            if (!s_)
                return std::nullopt;
            std::unique_lock lock(s_->mutex);
            // The predicate guards against spurious wake-ups and returns at once if a value is
            // already queued. An empty result means a timeout or no senders left; disconnected
            // tells which.
            s_->ready.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
            return pop();
        }

        // True once every sender is gone and nothing is left to read.
        bool disconnected() const
        {
            if (!s_)
                return true;
            std::lock_guard lock(s_->mutex);
            return s_->senders == 0 && s_->items.empty();
        }

    private:
        // The caller must hold the mutex.
        std::optional<T> pop()
        {
            if (s_->items.empty())
                return std::nullopt;
            T value = std::move(s_->items.front());
            s_->items.pop_front();
            return value;
        }
        void close()
        {
            if (!s_)
                return;
            std::lock_guard lock(s_->mutex);
            s_->receiver_alive = false;
            s_->items.clear();
        }
        std::shared_ptr<State> s_;
    };

    static std::pair<Sender, Receiver> make()
    {
        auto state = std::make_shared<State>();
        // Building the Sender brings the count to 1, so a new channel does not look disconnected.
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace norvo
