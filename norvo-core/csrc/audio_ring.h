// audio_ring.h: a fixed ring of samples between exactly one writer thread and
// one reader thread, without locks or allocation. Internal to the media files.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

template <size_t N>
class SampleRing {
public:
    size_t available() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire); }
    size_t space() const { return N - available(); }

    // Writes what fits; returns how many samples were taken (the writer drops the rest).
    size_t write(const int16_t *in, size_t n)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        n = std::min(n, N - (head - tail_.load(std::memory_order_acquire)));
        for (size_t i = 0; i < n; ++i)
            buf_[(head + i) % N] = in[i];
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Reads up to n samples; returns how many.
    size_t read(int16_t *out, size_t n)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        n = std::min(n, head_.load(std::memory_order_acquire) - tail);
        for (size_t i = 0; i < n; ++i)
            out[i] = buf_[(tail + i) % N];
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Reader side: skips up to n samples; returns how many.
    size_t discard(size_t n)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        n = std::min(n, head_.load(std::memory_order_acquire) - tail);
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Only while neither side is running.
    void clear() { tail_.store(head_.load()); }

private:
    std::array<int16_t, N> buf_{};
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
};
