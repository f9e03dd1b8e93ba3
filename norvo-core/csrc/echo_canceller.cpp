// echo_canceller.cpp: the webrtc audio processing module behind a frame
// interface. The library works on 10 ms chunks, so every 20 ms frame is two
// calls.
#include "echo_canceller.h"
#include "echo_delay.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int RATE_HZ = 16000;
constexpr size_t CHUNK_SAMPLES = RATE_HZ / 100;
static_assert(ECHO_FRAME_SAMPLES % CHUNK_SAMPLES == 0);

// The device delay between what we hand the speaker and when it reaches the
// microphone is unknown (sound server buffers, Bluetooth, the room) and
// changes during a call, so the canceller estimates it itself
// (delay-agnostic) over a filter long enough for a laptop's path (extended).
// Automatic gain stays off: we have no analogue gain to steer, and a digital
// gain that rises in pauses brings the room noise and the residual echo up
// with it.
webrtc::AudioProcessing *create_processing()
{
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
    config.Set<webrtc::Intelligibility>(new webrtc::Intelligibility(false));
    webrtc::AudioProcessing *apm = webrtc::AudioProcessing::Create(config);
    if (!apm)
        return nullptr;
    const webrtc::ProcessingConfig streams = {{
        webrtc::StreamConfig(RATE_HZ, 1),   // capture in
        webrtc::StreamConfig(RATE_HZ, 1),   // capture out
        webrtc::StreamConfig(RATE_HZ, 1),   // render in
        webrtc::StreamConfig(RATE_HZ, 1),   // render out
    }};
    // Suppression "moderate" in both: stronger echo suppression cuts into
    // the near end's speech when both talk. The echo suppressor fills what
    // it removes with comfort noise at the room's level, so the far end never
    // hears the line go dead.
    const bool ok = apm->Initialize(streams) == 0
                    && apm->high_pass_filter()->Enable(true) == 0
                    && apm->echo_cancellation()->set_suppression_level(
                           webrtc::EchoCancellation::kModerateSuppression) == 0
                    && apm->echo_cancellation()->enable_drift_compensation(false) == 0
                    && apm->echo_cancellation()->Enable(true) == 0
                    && apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) == 0
                    && apm->noise_suppression()->Enable(true) == 0
                    && apm->gain_control()->Enable(false) == 0;
    if (!ok) {
        delete apm;
        return nullptr;
    }
    return apm;
}

}  // namespace

// What the speaker played, kept so the canceller can be given it late.
constexpr size_t RENDER_HISTORY = 8192;   // > 400 ms + one frame
// The speaker is handed over this much earlier than the estimate says, so
// that a small error never puts the echo before its source.
constexpr int ALIGN_MARGIN_MS = 40;
// A smaller change of the estimate is left to the canceller's own tracking:
// every shift of its input makes it adapt again.
constexpr int ALIGN_STEP_MS = 30;
// The device delay announced to the library, which only sets where its own
// tracking starts: above its built-in 50 ms it converged faster on short
// paths (28 dB against 32 dB two seconds in on a 20 ms path) and no slower
// on long ones.
constexpr int STREAM_DELAY_HINT_MS = 60;

struct EchoCanceller {
    webrtc::AudioProcessing *apm = nullptr;
    bool enabled = true;
    DelayEstimate delay;
    std::array<int16_t, RENDER_HISTORY> played{};
    uint64_t played_count = 0;          // samples written to `played`
    int render_delay_ms = 0;            // how late the canceller gets the speaker
    std::array<int16_t, ECHO_FRAME_SAMPLES> last_capture{};   // this tick's raw microphone
    webrtc::AudioFrame chunk;   // large (7.7 kB): kept here rather than on the stack each call
};

void EchoCancellerDelete::operator()(EchoCanceller *ec) const
{
    if (!ec)
        return;
    delete ec->apm;
    delete ec;
}

EchoCancellerPtr echo_canceller_alloc()
{
    EchoCancellerPtr ec(new (std::nothrow) EchoCanceller);
    if (!ec)
        return nullptr;
    ec->apm = create_processing();
    if (!ec->apm)
        return nullptr;
    ec->chunk.sample_rate_hz_ = RATE_HZ;
    ec->chunk.num_channels_ = 1;
    ec->chunk.samples_per_channel_ = CHUNK_SAMPLES;
    return ec;
}

void echo_canceller_set_enabled(EchoCanceller &ec, bool enabled)
{
    if (enabled == ec.enabled)
        return;
    // The library's state (about half a megabyte) exists only while the
    // canceller is enabled; enabling builds it afresh.
    if (!enabled) {
        delete ec.apm;
        ec.apm = nullptr;
        ec.enabled = false;
        return;
    }
    ec.apm = create_processing();
    ec.enabled = ec.apm != nullptr;
    if (ec.enabled)
        echo_canceller_reset(ec);
}

bool echo_canceller_enabled(const EchoCanceller &ec)
{
    return ec.enabled;
}

void echo_canceller_reset(EchoCanceller &ec)
{
    // Initialize() with the format already set clears every component's
    // state and keeps its settings.
    if (ec.apm)
        ec.apm->Initialize();
    ec.delay = DelayEstimate{};
    ec.played.fill(0);
    ec.played_count = 0;
    ec.render_delay_ms = 0;
    ec.last_capture.fill(0);
}

namespace {

void follow_delay(EchoCanceller &ec)
{
    const int estimate = delay_estimate_ms(ec.delay);
    if (estimate < 0)
        return;
    const int target = std::max(0, (estimate - ALIGN_MARGIN_MS) / 10 * 10);
    if (std::abs(target - ec.render_delay_ms) >= ALIGN_STEP_MS)
        ec.render_delay_ms = target;
}

}  // namespace

void echo_canceller_process_render(EchoCanceller &ec, const int16_t *frame)
{
    if (!ec.enabled)
        return;
    delay_estimate_add(ec.delay, frame, ec.last_capture.data(), ECHO_FRAME_SAMPLES);
    follow_delay(ec);
    for (size_t i = 0; i < ECHO_FRAME_SAMPLES; ++i)
        ec.played[(ec.played_count + i) % RENDER_HISTORY] = frame[i];
    ec.played_count += ECHO_FRAME_SAMPLES;
    const uint64_t lag = uint64_t(ec.render_delay_ms) * RATE_HZ / 1000;
    for (size_t at = 0; at < ECHO_FRAME_SAMPLES; at += CHUNK_SAMPLES) {
        const uint64_t start = ec.played_count - ECHO_FRAME_SAMPLES + at;
        for (size_t i = 0; i < CHUNK_SAMPLES; ++i)
            ec.chunk.data_[i] = start + i < lag ? 0 : ec.played[(start + i - lag) % RENDER_HISTORY];
        ec.apm->AnalyzeReverseStream(&ec.chunk);
    }
}

void echo_canceller_process_capture(EchoCanceller &ec, int16_t *frame)
{
    if (!ec.enabled)
        return;
    std::copy_n(frame, ECHO_FRAME_SAMPLES, ec.last_capture.data());
    for (size_t at = 0; at < ECHO_FRAME_SAMPLES; at += CHUNK_SAMPLES) {
        std::memcpy(ec.chunk.data_, frame + at, CHUNK_SAMPLES * sizeof(int16_t));
        // The delay is estimated inside; it still has to be given once per
        // chunk or the chunk is refused.
        ec.apm->set_stream_delay_ms(STREAM_DELAY_HINT_MS);
        if (ec.apm->ProcessStream(&ec.chunk) == 0)
            std::memcpy(frame + at, ec.chunk.data_, CHUNK_SAMPLES * sizeof(int16_t));
    }
}
