// media.cpp: the media clock, the registry of call streams, focus, conference
// and mute, and the components set up at engine start.
#include "media.h"

#include "audio_pulse.h"
#include "codecs.h"
#include "echo_canceller.h"
#include "media_clock.h"
#include "media_self_check.h"
#include "media_stream.h"
#include "mixer.h"
#include "mono_timer.h"
#include "monotonic.h"
#include "re_include.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr size_t MAX_MIXED = 16;

struct LegBuffers {
    std::array<int16_t, FRAME_SAMPLES> rx;
    std::array<int16_t, FRAME_SAMPLES> tx;
    MediaStream *ms;
};

// Engine-thread state.
std::vector<MediaStream *> g_streams;
MediaStream *g_focus = nullptr;
bool g_muted = false;
bool g_initialised = false;
DevicePair g_devices;
MonoTimer g_clock;
TickSchedule g_schedule;
std::array<int16_t, FRAME_SAMPLES> g_mic;
std::array<int16_t, FRAME_SAMPLES> g_clean_mic;   // the microphone after echo and noise removal
EchoCancellerPtr g_echo;                          // null when the library could not be set up
bool g_processing_on = true;                      // the user's choice, kept across engine starts
std::array<int16_t, FRAME_SAMPLES> g_speaker;
std::array<LegBuffers, MAX_MIXED> g_legs;

bool is_mixed(MediaStream *ms)
{
    return mix_is_member(MixFlags{stream_started(*ms), stream_held(*ms), ms == g_focus,
                                  media_in_conference(*ms)});
}

// One 20 ms step of every call: mixed calls go through mix-minus with the
// microphone and the speaker, the others drain their buffer and send silence.
void media_tick(const int16_t *mic)
{
    std::array<MixLeg, MAX_MIXED> legs;
    size_t n = 0;
    for (MediaStream *ms : g_streams) {
        if (n < MAX_MIXED && is_mixed(ms)) {
            LegBuffers &b = g_legs[n];
            b.ms = ms;
            const bool heard = stream_receive_frame(*ms, b.rx.data());
            legs[n++] = MixLeg{heard ? b.rx.data() : nullptr, stream_sends(*ms) ? b.tx.data() : nullptr};
        }
        else {
            stream_skip_frame(*ms);
            stream_send_frame(*ms, nullptr);
        }
    }
    if (n == 0)
        return;
    // The microphone goes through the canceller even while muted: fed only
    // with what the speaker plays, it loses track of the echo path and would
    // let the echo through for seconds after the microphone comes back.
    const int16_t *sent_mic = mic;
    if (mic && g_echo) {
        std::copy_n(mic, FRAME_SAMPLES, g_clean_mic.data());
        echo_canceller_process_capture(*g_echo, g_clean_mic.data());
        sent_mic = g_clean_mic.data();
    }
    if (g_muted)
        sent_mic = nullptr;
    mix_minus(sent_mic, std::span<const MixLeg>(legs.data(), n), g_speaker.data(), FRAME_SAMPLES);
    // A leg that does not send is still told of the tick: its RTP clock runs on.
    for (size_t i = 0; i < n; ++i)
        stream_send_frame(*g_legs[i].ms, legs[i].tx);
    // The speaker's frame goes to the canceller after this tick's capture:
    // it can only reach the microphone in a later tick.
    if (g_echo)
        echo_canceller_process_render(*g_echo, g_speaker.data());
    audio_pulse_write_frame(g_speaker.data());
}

// The media clock: every call steps once per tick, with the captured frame of
// that tick or silence (no device, device late or stalled). The capture
// device never triggers a tick itself, so however it delivers, each call
// sends one frame per 20 ms. It runs on a monotonic timer: a step of the wall
// clock neither stalls it nor fires a burst of ticks.
void on_clock(void *)
{
    uint64_t skipped = 0;
    uint64_t due = g_schedule.take_due(monotonic_ms(), &skipped);
    // Ticks skipped after a freeze are time that passed all the same: the
    // streams' RTP clocks jump over it before the catch-up ticks run.
    if (skipped) {
        for (MediaStream *ms : g_streams)
            stream_skip_ticks(*ms, skipped);
    }
    // An on-time tick draws the next one toward the capture's phase; catch-up
    // ticks say nothing about it.
    const uint64_t now = monotonic_ms();
    int64_t nudge = 0;
    if (due == 1) {
        const CaptureLevel level = audio_pulse_capture_level(now);
        nudge = CapturePhase::nudge_ms(level.waiting_samples, level.newest_age_ms, level.newest_samples);
    }
    for (; due > 0; --due)
        media_tick(audio_pulse_read_frame(g_mic.data()) ? g_mic.data() : nullptr);
    if (nudge)
        g_schedule.shift(nudge, now);
    mono_timer_start(g_clock, g_schedule.wait_ms(monotonic_ms()), on_clock, nullptr);
}

void start_clock()
{
    if (!g_initialised || mono_timer_running(g_clock))
        return;
    const uint64_t now = monotonic_ms();
    g_schedule.start(now);
    mono_timer_start(g_clock, g_schedule.wait_ms(now), on_clock, nullptr);
}

bool component_works(const char *name)
{
    const std::string_view n = name;
    if (n == "pulse")
        return audio_pulse_init() == 0;
    if (n == "aec") {
        g_echo = echo_canceller_alloc();
        if (g_echo)
            echo_canceller_set_enabled(*g_echo, g_processing_on);
        // The sound server's own canceller stays off our streams only while
        // ours runs: audio is never cancelled twice, nor left uncancelled.
        audio_pulse_set_own_echo_canceller(g_echo && echo_canceller_enabled(*g_echo));
        return g_echo != nullptr;
    }
    return media_self_check(name);
}

}  // namespace

int media_init(media_component_h *failed, void *arg)
{
    if (g_initialised)
        return 0;
    g_initialised = true;
    for (const char *name : {"g711", "g722", "srtp", "pulse", "auresamp", "mixminus", "aec"}) {
        if (!component_works(name) && failed)
            failed(name, arg);
    }
    if (!g_streams.empty())
        start_clock();
    return 0;
}

void media_set_audio_report(media_audio_h *h, void *arg)
{
    audio_pulse_set_report(h, arg);
}

void media_close()
{
    audio_pulse_close();
    g_echo.reset();
    mono_timer_close(g_clock);
    g_streams.clear();
    g_focus = nullptr;
    g_muted = false;
    g_initialised = false;
}

void media_set_devices(std::string_view playback, std::string_view capture)
{
    g_devices.playback = playback;
    g_devices.capture = capture;
}

const DevicePair &media_current_devices()
{
    return g_devices;
}

void media_registry_add(MediaStream *ms)
{
    // Mute belongs to the calls: the first call of a new series starts with
    // the microphone live, whatever the last series ended with.
    // The echo path and the room of a new series are not those of the last.
    if (g_streams.empty()) {
        g_muted = false;
        if (g_echo)
            echo_canceller_reset(*g_echo);
    }
    g_streams.push_back(ms);
    start_clock();
}

void media_registry_remove(MediaStream *ms)
{
    std::erase(g_streams, ms);
    if (g_focus == ms)
        g_focus = nullptr;
    if (g_streams.empty()) {
        mono_timer_cancel(g_clock);
        g_muted = false;
    }
    media_refresh_audio();
}

void media_refresh_audio()
{
    MediaStream *lead = g_focus && is_mixed(g_focus) ? g_focus : nullptr;
    for (size_t i = 0; !lead && i < g_streams.size(); ++i) {
        if (is_mixed(g_streams[i]))
            lead = g_streams[i];
    }
    if (lead)
        audio_pulse_open(stream_devices(*lead));
    else
        audio_pulse_stop();
}

void media_set_audio_processing(bool on)
{
    g_processing_on = on;
    if (g_echo)
        echo_canceller_set_enabled(*g_echo, on);
    audio_pulse_set_own_echo_canceller(g_echo && echo_canceller_enabled(*g_echo));
}

void media_set_mute(bool muted)
{
    g_muted = muted;
}

void media_set_focus(MediaStream *ms)
{
    g_focus = ms;
    media_refresh_audio();
}

void media_set_conference(MediaStream &ms, bool member)
{
    stream_set_conference(ms, member);
    media_refresh_audio();
}
