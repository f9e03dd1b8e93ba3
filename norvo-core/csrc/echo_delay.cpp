// echo_delay.cpp: the delay is the lag at which the microphone's level
// envelope best follows the speaker's (normalised correlation of 4 ms block
// levels over the last second).
#include "echo_delay.h"

#include <cmath>

namespace {

constexpr size_t CHECK_EVERY_BLOCKS = 62;    // 0.25 s
constexpr float MIN_CORRELATION = 0.45f;
constexpr int AGREE_BLOCKS = 3;              // two checks within 12 ms agree

float block_level(const int16_t *x)
{
    float sum = 0;
    for (size_t i = 0; i < DELAY_BLOCK_SAMPLES; ++i)
        sum += float(x[i]) * float(x[i]);
    return std::sqrt(sum / DELAY_BLOCK_SAMPLES);
}

// The lag with the highest correlation, or -1 when the speaker was too quiet
// or no lag stands out.
int best_lag(const DelayEstimate &d)
{
    // Before the first block nothing was played nor heard.
    const auto at = [&](const std::array<float, DELAY_HISTORY_BLOCKS> &ring, uint64_t block, size_t lag = 0) {
        return block < lag ? 0.0f : ring[(block - lag) % DELAY_HISTORY_BLOCKS];
    };
    const uint64_t first = d.blocks - DELAY_WINDOW_BLOCKS;
    double cap_mean = 0, cap_var = 0;
    for (uint64_t b = first; b < d.blocks; ++b)
        cap_mean += at(d.capture, b);
    cap_mean /= DELAY_WINDOW_BLOCKS;
    for (uint64_t b = first; b < d.blocks; ++b)
        cap_var += (at(d.capture, b) - cap_mean) * (at(d.capture, b) - cap_mean);
    if (cap_var <= 0)
        return -1;
    int best = -1;
    double best_corr = MIN_CORRELATION;
    for (size_t lag = 0; lag < DELAY_MAX_BLOCKS; ++lag) {
        double ren_mean = 0, ren_var = 0, cov = 0;
        for (uint64_t b = first; b < d.blocks; ++b)
            ren_mean += at(d.render, b, lag);
        ren_mean /= DELAY_WINDOW_BLOCKS;
        for (uint64_t b = first; b < d.blocks; ++b) {
            const double r = at(d.render, b, lag) - ren_mean;
            ren_var += r * r;
            cov += r * (at(d.capture, b) - cap_mean);
        }
        // A speaker below about -60 dBFS on average says nothing of the path.
        if (ren_var < 30.0 * 30.0 * DELAY_WINDOW_BLOCKS)
            continue;
        const double corr = cov / std::sqrt(ren_var * cap_var);
        if (corr > best_corr) {
            best_corr = corr;
            best = static_cast<int>(lag);
        }
    }
    return best;
}

}  // namespace

void delay_estimate_add(DelayEstimate &d, const int16_t *render, const int16_t *capture, size_t samples)
{
    for (size_t at = 0; at + DELAY_BLOCK_SAMPLES <= samples; at += DELAY_BLOCK_SAMPLES) {
        d.render[d.blocks % DELAY_HISTORY_BLOCKS] = block_level(render + at);
        d.capture[d.blocks % DELAY_HISTORY_BLOCKS] = block_level(capture + at);
        ++d.blocks;
        if (++d.since_check < CHECK_EVERY_BLOCKS || d.blocks < DELAY_WINDOW_BLOCKS)
            continue;
        d.since_check = 0;
        const int lag = best_lag(d);
        if (lag >= 0 && d.candidate_blocks >= 0 && std::abs(lag - d.candidate_blocks) <= AGREE_BLOCKS)
            d.delay_blocks = lag;
        d.candidate_blocks = lag;
    }
}

int delay_estimate_ms(const DelayEstimate &d)
{
    return d.delay_blocks < 0 ? -1 : d.delay_blocks * int(DELAY_BLOCK_SAMPLES * 1000 / 16000);
}
