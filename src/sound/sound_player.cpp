// sound_player.cpp: WAV images played on PulseAudio from a threaded main loop.
//
// The loop thread owns the context and the one stream; callers only take the
// loop lock to swap the clip and open or close the stream, so play() and stop()
// never wait for the server (a blocking write can stall for seconds on an idle
// sink). Everything in State is touched under that lock: by callers, or by the
// loop thread, which holds it while running callbacks.
#include "sound/sound_player.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace norvo {

namespace {

constexpr pa_usec_t TARGET_LATENCY_US = 100 * PA_USEC_PER_MSEC;   // how soon stop() is heard

// Where a WAV image keeps its samples, and their format.
struct Clip {
    std::shared_ptr<const WavImage> image;
    pa_sample_spec format{};
    std::size_t data_begin = 0;
    std::size_t data_end = 0;
};

std::uint32_t read_u32(const WavImage &b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t read_u16(const WavImage &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool has_tag(const WavImage &b, std::size_t at, std::string_view tag)
{
    return std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Walks the RIFF chunks; only 16-bit PCM, one or two channels, is played.
std::optional<Clip> read_clip(std::shared_ptr<const WavImage> image)
{
    const WavImage &b = *image;
    if (b.size() < 12 || !has_tag(b, 0, "RIFF") || !has_tag(b, 8, "WAVE"))
        return std::nullopt;
    Clip clip;
    bool format_seen = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::size_t size = read_u32(b, at + 4);
        const std::size_t body = at + 8;
        const std::size_t body_end = body + std::min(size, b.size() - body);
        if (has_tag(b, at, "fmt ") && body_end - body >= 16) {
            if (read_u16(b, body) != 1 || read_u16(b, body + 14) != 16)
                return std::nullopt;
            const std::uint16_t channels = read_u16(b, body + 2);
            const std::uint32_t rate = read_u32(b, body + 4);
            clip.format = {PA_SAMPLE_S16LE, rate, static_cast<std::uint8_t>(channels)};
            if (channels < 1 || channels > 2 || !pa_sample_spec_valid(&clip.format))
                return std::nullopt;
            format_seen = true;
        } else if (has_tag(b, at, "data") && format_seen) {
            const std::size_t frame = pa_frame_size(&clip.format);
            clip.data_begin = body;
            clip.data_end = body + (body_end - body) / frame * frame;
            clip.image = std::move(image);
            return clip;
        }
        at = body_end + (size & 1);   // chunks are padded to an even size
    }
    return std::nullopt;
}

}  // namespace

struct PulsePlayer::State {
    std::string server;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *ctx = nullptr;
    pa_stream *stream = nullptr;
    std::optional<Clip> clip;    // playing, or waiting for the connection
    bool looping = false;
    std::size_t position = 0;    // next byte of the image to write
    bool draining = false;
};

namespace {

using State = PulsePlayer::State;

struct PaUnlock {
    void operator()(pa_threaded_mainloop *l) const { pa_threaded_mainloop_unlock(l); }
};
using PaLock = std::unique_ptr<pa_threaded_mainloop, PaUnlock>;
[[nodiscard]] PaLock lock_loop(pa_threaded_mainloop *l)
{
    pa_threaded_mainloop_lock(l);
    return PaLock{l};
}

void close_stream(State &st)
{
    if (!st.stream)
        return;
    pa_stream_set_state_callback(st.stream, nullptr, nullptr);
    pa_stream_set_write_callback(st.stream, nullptr, nullptr);
    // Disconnecting drops what the server still holds, so the sound ends now;
    // it also cancels a pending drain, whose callback then never runs.
    pa_stream_disconnect(st.stream);
    pa_stream_unref(st.stream);
    st.stream = nullptr;
    st.draining = false;
}

void on_drained(pa_stream *s, int, void *arg)
{
    auto &st = *static_cast<State *>(arg);
    if (s != st.stream)
        return;
    close_stream(st);
    st.clip.reset();
}

void on_write(pa_stream *s, std::size_t nbytes, void *arg)
{
    auto &st = *static_cast<State *>(arg);
    if (s != st.stream || !st.clip || st.draining)
        return;
    const Clip &clip = *st.clip;
    const std::uint8_t *data = clip.image->data();
    while (nbytes > 0) {
        if (st.position == clip.data_end) {
            if (st.looping && clip.data_end > clip.data_begin) {
                st.position = clip.data_begin;
                continue;
            }
            // A one-shot sound: let the server play out what it has, then close.
            st.draining = true;
            if (pa_operation *op = pa_stream_drain(s, on_drained, &st))
                pa_operation_unref(op);
            return;
        }
        const std::size_t chunk = std::min(nbytes, clip.data_end - st.position);
        if (pa_stream_write(s, data + st.position, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        st.position += chunk;
        nbytes -= chunk;
    }
}

void on_stream_state(pa_stream *s, void *arg)
{
    auto &st = *static_cast<State *>(arg);
    // No sink, or the server refused the stream: the sound is dropped.
    if (s == st.stream && pa_stream_get_state(s) == PA_STREAM_FAILED) {
        close_stream(st);
        st.clip.reset();
    }
}

void open_stream(State &st)
{
    const Clip &clip = *st.clip;
    // Ringtones and key tones are event sounds: desktops play them where
    // alerts go, and do not duck other audio for them as for a call.
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    st.stream = pa_stream_new_with_proplist(st.ctx, "Sonnerie", &clip.format, nullptr, props);
    pa_proplist_free(props);
    if (!st.stream)
        return;
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof(attr));   // (uint32_t)-1: the server's choice
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(TARGET_LATENCY_US, &clip.format));
    pa_stream_set_state_callback(st.stream, on_stream_state, &st);
    pa_stream_set_write_callback(st.stream, on_write, &st);
    if (pa_stream_connect_playback(st.stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        close_stream(st);
}

void on_context_state(pa_context *c, void *arg)
{
    auto &st = *static_cast<State *>(arg);
    if (c != st.ctx)
        return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        if (st.clip && !st.stream)
            open_stream(st);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        close_stream(st);
        st.clip.reset();
        break;
    default:
        break;
    }
}

void drop_context(State &st)
{
    if (!st.ctx)
        return;
    pa_context_set_state_callback(st.ctx, nullptr, nullptr);
    pa_context_disconnect(st.ctx);
    pa_context_unref(st.ctx);
    st.ctx = nullptr;
}

// Starts connecting when there is no live context; the state callback opens the
// stream once the server answers. Connecting never waits here.
void ensure_context(State &st)
{
    if (st.ctx && PA_CONTEXT_IS_GOOD(pa_context_get_state(st.ctx)))
        return;
    drop_context(st);
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Norvo Télécom");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "norvo-telecom");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "norvo-telecom");
    st.ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(st.loop), "Norvo Télécom", props);
    pa_proplist_free(props);
    if (!st.ctx)
        return;
    pa_context_set_state_callback(st.ctx, on_context_state, &st);
    if (pa_context_connect(st.ctx, st.server.empty() ? nullptr : st.server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
        drop_context(st);
}

}  // namespace

PulsePlayer::PulsePlayer(const std::string &server) : state_(std::make_unique<State>())
{
    state_->server = server;
    state_->loop = pa_threaded_mainloop_new();
    if (!state_->loop)
        return;
    if (pa_threaded_mainloop_start(state_->loop) < 0) {
        pa_threaded_mainloop_free(state_->loop);
        state_->loop = nullptr;
        return;
    }
    const PaLock lock = lock_loop(state_->loop);
    ensure_context(*state_);
}

PulsePlayer::~PulsePlayer()
{
    if (!state_->loop)
        return;
    {
        const PaLock lock = lock_loop(state_->loop);
        close_stream(*state_);
        drop_context(*state_);
    }
    pa_threaded_mainloop_stop(state_->loop);
    pa_threaded_mainloop_free(state_->loop);
}

void PulsePlayer::play(std::shared_ptr<const WavImage> image, bool looping)
{
    if (!state_->loop)
        return;
    std::optional<Clip> clip = image ? read_clip(std::move(image)) : std::nullopt;
    const PaLock lock = lock_loop(state_->loop);
    State &st = *state_;
    close_stream(st);
    st.clip = std::move(clip);
    if (!st.clip)
        return;
    st.looping = looping;
    st.position = st.clip->data_begin;
    ensure_context(st);
    if (st.ctx && pa_context_get_state(st.ctx) == PA_CONTEXT_READY)
        open_stream(st);
}

void PulsePlayer::stop()
{
    if (!state_->loop)
        return;
    const PaLock lock = lock_loop(state_->loop);
    close_stream(*state_);
    state_->clip.reset();
}

SoundOutput &system_sound_output()
{
    static PulsePlayer player;
    return player;
}

}  // namespace norvo
