// Time to synthesise each ringtone and a key tone into a WAV image, as the
// program does before playing them.
#include <benchmark/benchmark.h>

#include "sound/ringtones.h"

namespace {

void synthesize_preset(benchmark::State &state)
{
    const norvo::RingtonePreset preset = norvo::RingtonePreset::ALL[static_cast<size_t>(state.range(0))];
    state.SetLabel(std::string(preset.name()));
    for (auto _ : state)
        benchmark::DoNotOptimize(norvo::wav_pcm16(norvo::synthesize_ringtone(preset, 80)));
}
BENCHMARK(synthesize_preset)->DenseRange(0, static_cast<int>(norvo::RingtonePreset::ALL.size()) - 1)
    ->Unit(benchmark::kMillisecond);

void synthesize_key_tone(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(norvo::wav_pcm16(*norvo::synthesize_dtmf('5')));
}
BENCHMARK(synthesize_key_tone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
