// CPU of the microphone's processing per 20 ms frame: the canceller on (echo,
// noise, high-pass) against off, on a far-end talker coming back through a
// 140 ms echo path while a near-end talker speaks over it. A frame covers
// 20 ms: its time over 20 ms is the share of one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "echo_canceller.h"
#include "voice_signal.h"

namespace {

constexpr size_t FRAME = ECHO_FRAME_SAMPLES;
constexpr size_t FRAMES = 500;   // 10 s, replayed in a loop

struct Audio {
    std::vector<int16_t> far, mic;
};

const Audio &audio()
{
    static const Audio a = [] {
        const size_t n = FRAMES * FRAME;
        const std::vector<float> far = make_voice(n, 120, 1, 5000);
        const std::vector<float> near = make_voice(n, 210, 2, 1500);
        std::vector<float> mic(near);
        add_echo(far, EchoPath{140, 0.3}, 0, n, mic.data());
        Audio out;
        for (size_t i = 0; i < n; ++i) {
            out.far.push_back(to_sample(far[i]));
            out.mic.push_back(to_sample(mic[i]));
        }
        return out;
    }();
    return a;
}

void process_frames(benchmark::State &state, bool enabled)
{
    const Audio &a = audio();
    EchoCancellerPtr ec = echo_canceller_alloc();
    echo_canceller_set_enabled(*ec, enabled);
    int16_t mic[FRAME];
    size_t f = 0;
    for (auto _ : state) {
        std::copy_n(&a.mic[f * FRAME], FRAME, mic);
        echo_canceller_process_capture(*ec, mic);
        echo_canceller_process_render(*ec, &a.far[f * FRAME]);
        benchmark::DoNotOptimize(mic[0]);
        f = (f + 1) % FRAMES;
    }
}

void BM_FrameProcessingOn(benchmark::State &state) { process_frames(state, true); }
void BM_FrameProcessingOff(benchmark::State &state) { process_frames(state, false); }

}  // namespace

BENCHMARK(BM_FrameProcessingOn);
BENCHMARK(BM_FrameProcessingOff);
BENCHMARK_MAIN();
