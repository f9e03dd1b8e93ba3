// media.cpp: the media clock, the registry of call streams, focus, conference
// and mute, and the components set up at engine start.
#include "media.h"

#include "audio_pulse.h"
#include "codecs.h"
#include "media_clock.h"
#include "media_stream.h"
#include "mixer.h"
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
struct tmr g_clock_tmr;
TickSchedule g_schedule;
std::array<int16_t, FRAME_SAMPLES> g_mic;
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
    mix_minus(g_muted ? nullptr : mic, std::span<const MixLeg>(legs.data(), n), g_speaker.data(),
              FRAME_SAMPLES);
    for (size_t i = 0; i < n; ++i) {
        if (legs[i].tx)
            stream_send_frame(*g_legs[i].ms, legs[i].tx);
    }
    audio_pulse_write_frame(g_speaker.data());
}

// The media clock: every call steps once per tick, with the captured frame of
// that tick or silence (no device, device late or stalled). The capture
// device never triggers a tick itself, so however it delivers, each call
// sends one frame per 20 ms.
void on_clock(void *)
{
    for (uint64_t due = g_schedule.take_due(monotonic_ms()); due > 0; --due)
        media_tick(audio_pulse_read_frame(g_mic.data()) ? g_mic.data() : nullptr);
    tmr_start(&g_clock_tmr, g_schedule.wait_ms(monotonic_ms()), on_clock, nullptr);
}

void start_clock()
{
    if (!g_initialised || tmr_isrunning(&g_clock_tmr))
        return;
    const uint64_t now = monotonic_ms();
    g_schedule.start(now);
    tmr_start(&g_clock_tmr, g_schedule.wait_ms(now), on_clock, nullptr);
}

bool component_works(const char *name)
{
    const std::string_view n = name;
    if (n == "g722")
        return codec_alloc(CodecKind::G722) != nullptr;
    if (n == "auresamp")
        return codec_alloc(CodecKind::PCMU) != nullptr;
    if (n == "srtp") {
        const uint8_t key[30] = {};
        struct srtp *s = nullptr;
        const int err = srtp_alloc(&s, SRTP_AES_CM_128_HMAC_SHA1_80, key, sizeof(key), 0);
        mem_deref(s);
        return err == 0;
    }
    if (n == "pulse")
        return audio_pulse_init() == 0;
    return true;   // g711 tables and the mixer are plain code
}

}  // namespace

int media_init(media_component_h *failed, void *arg)
{
    if (g_initialised)
        return 0;
    tmr_init(&g_clock_tmr);
    g_initialised = true;
    for (const char *name : {"g711", "g722", "srtp", "pulse", "auresamp", "mixminus"}) {
        if (!component_works(name) && failed)
            failed(name, arg);
    }
    if (!g_streams.empty())
        start_clock();
    return 0;
}

void media_close()
{
    audio_pulse_close();
    tmr_cancel(&g_clock_tmr);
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
    if (g_streams.empty())
        g_muted = false;
    g_streams.push_back(ms);
    start_clock();
}

void media_registry_remove(MediaStream *ms)
{
    std::erase(g_streams, ms);
    if (g_focus == ms)
        g_focus = nullptr;
    if (g_streams.empty()) {
        tmr_cancel(&g_clock_tmr);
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
