// echo_delay.h: a coarse estimate of the time the speaker's sound takes to
// come back into the microphone (sound server buffers, device, room), from
// the rise and fall of the two signals' levels. The echo canceller's own
// estimate covers only about 150 ms; this one covers 0-400 ms, so the
// canceller can be handed a speaker signal already delayed to within its
// reach. Pure code, internal to the echo canceller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t DELAY_BLOCK_SAMPLES = 64;      // 4 ms at 16 kHz
constexpr size_t DELAY_MAX_BLOCKS = 100;        // 400 ms
constexpr size_t DELAY_WINDOW_BLOCKS = 250;     // 1 s of levels compared
constexpr size_t DELAY_HISTORY_BLOCKS = DELAY_WINDOW_BLOCKS + DELAY_MAX_BLOCKS;

struct DelayEstimate {
    // Levels of successive blocks, rings indexed by the block count.
    std::array<float, DELAY_HISTORY_BLOCKS> render{};
    std::array<float, DELAY_HISTORY_BLOCKS> capture{};
    uint64_t blocks = 0;
    size_t since_check = 0;
    int candidate_blocks = -1;   // the last check's best lag, waiting for a second check to agree
    int delay_blocks = -1;       // the agreed estimate; -1 until one is found
};

// One frame of each side, taken at the same tick (`samples` a multiple of
// DELAY_BLOCK_SAMPLES). Every quarter second of audio the estimate is checked
// again from the first second on; it changes only when two checks in a row
// agree on a clear peak.
void delay_estimate_add(DelayEstimate &d, const int16_t *render, const int16_t *capture, size_t samples);

// The agreed delay in ms, or -1 while none has been found.
int delay_estimate_ms(const DelayEstimate &d);
