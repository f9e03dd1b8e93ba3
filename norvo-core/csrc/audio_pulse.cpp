// audio_pulse.cpp: microphone and speaker on PulseAudio, and the device list.
#include "audio_pulse.h"

#include "audio_ring.h"
#include "codecs.h"
#include "media_clock.h"
#include "re_include.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>
#include <vector>

#include "vorovedu.h"

namespace {

// Counted in samples, not bytes. At 16 kHz a 20 ms frame is 320 samples, so playback starts at
// 640.
constexpr size_t PREBUFFER_SAMPLES = 2 * FRAME_SAMPLES;    // start playing after 40 ms
constexpr pa_usec_t CONNECT_TIMEOUT_US = 3 * PA_USEC_PER_SEC;
const pa_sample_spec SAMPLE_SPEC = {PA_SAMPLE_S16LE, MIX_RATE, 1};

// One direction of sound. Its address is handed to PulseAudio as callback argument, so a PulseDir
// must stay in place while its stream exists; both live in the static g_pulse.
struct PulseDir {
    pa_stream *stream = nullptr;
    bool capture = false;
    bool named = false;    // opened on a named device (falls back to the default on failure)
};

// Engine-thread state; the PulseAudio thread touches the rings and `playing`
// only inside its callbacks, which run under the loop lock.
struct PulseState {
    // Non-null stands for "initialised": init returns early on it, and open, stop and close do
    // nothing without it.
    pa_threaded_mainloop *loop = nullptr;
    pa_context *ctx = nullptr;
    PulseDir play;
    PulseDir rec{nullptr, true, false};
    DevicePair devices;
    // Set once both directions have been asked for, not once they run: connect_dir reports no
    // failure, and a direction without a stream just yields silence.
    bool open = false;
    bool timed_out = false;
    // Some sources deliver two seconds at a time: the ring holds twice that.
    SampleRing<65536> capture;
    // 4096 samples at 16 kHz are 256 ms, a little above the 200 ms delay at which outgoing frames
    // are dropped.
    SampleRing<4096> playback;
    // False while the speaker gets silence and the ring refills to PREBUFFER_SAMPLES.
    bool playing = false;
    CapturePacer pacer;          // engine thread only
    PlaybackTrim trim;           // engine thread only
};
PulseState g_pulse;

// Deleter that turns a unique_ptr into a scoped lock: the "owned" pointer is the loop, and
// releasing it unlocks rather than frees.
struct PaUnlock {
    void operator()(pa_threaded_mainloop *l) const { pa_threaded_mainloop_unlock(l); }
};
using PaLock = std::unique_ptr<pa_threaded_mainloop, PaUnlock>;
// The result must be kept in a variable, because a discarded temporary would unlock again before
// the next statement.
[[nodiscard]] PaLock lock_loop(pa_threaded_mainloop *l)
{
    pa_threaded_mainloop_lock(l);
    return PaLock{l};
}

// Null is how PulseAudio is told to pick its default device. Otherwise the pointer belongs to
// `name`, which must outlive its use.
const char *device_or_default(const std::string &name)
{
    return name.empty() || name == "default" ? nullptr : name.c_str();
}

// Wakes audio_pulse_init, which sleeps in pa_threaded_mainloop_wait and then reads the new state
// itself.
void on_context_state(pa_context *, void *)
{
    pa_threaded_mainloop_signal(g_pulse.loop, 0);
}

// The flag is needed besides the signal, since the context state alone would not tell the waiting
// loop to give up.
void on_connect_timeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *)
{
    g_pulse.timed_out = true;
    pa_threaded_mainloop_signal(g_pulse.loop, 0);
}

void on_capture(pa_stream *s, size_t, void *)
{
    const void *data;
    size_t nbytes;
    while (pa_stream_readable_size(s) > 0) {
        // Zero bytes mean the buffer is empty, and nothing may be dropped then. A hole differs:
        // its size is set but its data is null, so it goes on to the drop below.
        if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0)
            break;
        // A hole (no data) is skipped, and so is what a full ring cannot take;
        // the media clock takes the frames at its own pace.
        if (data)
            g_pulse.capture.write(static_cast<const int16_t *>(data), nbytes / sizeof(int16_t));
        // Required after every successful peek, holes included; without it the next peek would
        // return the same fragment and the loop would not advance.
        pa_stream_drop(s);
    }
}

// Runs when the server wants nbytes more. It fills the whole block, with silence where the ring
// falls short, so that the stream keeps asking at its own pace.
void on_playback(pa_stream *s, size_t nbytes, void *)
{
    void *data = nullptr;
    // On return nbytes may be smaller than requested, so the sample count is computed only after
    // this call.
    if (pa_stream_begin_write(s, &data, &nbytes) < 0 || !data)
        return;
    auto *out = static_cast<int16_t *>(data);
    const size_t n = nbytes / sizeof(int16_t);
    // After an underrun, wait for 40 ms of audio again rather than play crumbs.
    if (!g_pulse.playing && g_pulse.playback.available() >= PREBUFFER_SAMPLES)
        g_pulse.playing = true;
    // With 320 samples wanted and 500 in the ring before playback has started, got is 0 and the
    // block is silent. At 820 playback starts and 320 are read.
    const size_t got = g_pulse.playing ? g_pulse.playback.read(out, n) : 0;
    if (got < n) {
        std::memset(out + got, 0, (n - got) * sizeof(int16_t));
        // A short read also ends playback: 180 samples of 320 are followed by 140 zeros, and the
        // next blocks stay silent until the prebuffer is full again.
        g_pulse.playing = false;
    }
    pa_stream_write(s, data, n * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
}

void connect_dir(PulseDir &dir, const char *device);

// Handles a failure reported after the connect call itself had succeeded. Streams already replaced
// are ignored, and so is a failed default device, for which there is nothing left to fall back to.
void on_stream_state(pa_stream *s, void *arg)
{
    auto *dir = static_cast<PulseDir *>(arg);
    if (pa_stream_get_state(s) != PA_STREAM_FAILED || dir->stream != s || !dir->named)
        return;
    // The named device is gone or refused us: use the server's default instead.
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_unref(s);
    dir->stream = nullptr;
    // The null device makes `named` false, so a second failure ends in the early return above
    // instead of trying for ever.
    connect_dir(*dir, nullptr);
}

// Runs with the loop lock held, either taken by audio_pulse_open or held by the loop thread during
// a callback. Failure leaves the direction silent and is not reported.
void connect_dir(PulseDir &dir, const char *device)
{
    // Set before connecting, because on_stream_state decides on the fallback by this flag.
    dir.named = device != nullptr;
    dir.stream = pa_stream_new(g_pulse.ctx, dir.capture ? "Microphone" : "Appel", &SAMPLE_SPEC, nullptr);
    if (!dir.stream)
        return;
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof(attr));   // (uint32_t)-1: server's choice
    pa_stream_set_state_callback(dir.stream, on_stream_state, &dir);
    int err;
    if (dir.capture) {
        // One frame per fragment, 320 samples or 640 bytes, so that capture arrives about as often
        // as the media clock asks for it.
        attr.fragsize = FRAME_SAMPLES * sizeof(int16_t);
        pa_stream_set_read_callback(dir.stream, on_capture, nullptr);
        err = pa_stream_connect_record(dir.stream, device, &attr, PA_STREAM_ADJUST_LATENCY);
    }
    else {
        attr.tlength = 3 * FRAME_SAMPLES * sizeof(int16_t);   // 60 ms
        pa_stream_set_write_callback(dir.stream, on_playback, nullptr);
        err = pa_stream_connect_playback(dir.stream, device, &attr, PA_STREAM_ADJUST_LATENCY,
                                         nullptr, nullptr);
    }
    // The connect call was refused at once, so no state callback will do the fallback. The
    // recursion goes one level deep, as the second call has no device name.
    if (err < 0 && device) {
        pa_stream_set_state_callback(dir.stream, nullptr, nullptr);
        pa_stream_unref(dir.stream);
        dir.stream = nullptr;
        connect_dir(dir, nullptr);
    }
}

// The caller holds the loop lock. Callbacks are removed before the disconnect so that no state
// change or data request reaches a direction being closed.
void disconnect_dir(PulseDir &dir)
{
    if (!dir.stream)
        return;
    pa_stream_set_state_callback(dir.stream, nullptr, nullptr);
    pa_stream_set_read_callback(dir.stream, nullptr, nullptr);
    pa_stream_set_write_callback(dir.stream, nullptr, nullptr);
    pa_stream_disconnect(dir.stream);
    pa_stream_unref(dir.stream);
    dir.stream = nullptr;
}

}  // namespace

// Calling it again while the loop exists is harmless and returns 0. After a failure everything is
// released, so a later call starts afresh.
int audio_pulse_init()
{
    if (g_pulse.loop)
        return 0;
    g_pulse.timed_out = false;
    g_pulse.loop = pa_threaded_mainloop_new();
    if (!g_pulse.loop)
        return ENOMEM;
    g_pulse.ctx = pa_context_new(pa_threaded_mainloop_get_api(g_pulse.loop), "Norvo Télécom");
    if (!g_pulse.ctx || pa_threaded_mainloop_start(g_pulse.loop) < 0) {
        audio_pulse_close();
        return ENOMEM;
    }
    pa_context_state_t state;
    {
        // The loop thread is already running, so the context may be touched only under the lock.
        // The wait below releases it while sleeping, which lets the callbacks run.
        PaLock lock = lock_loop(g_pulse.loop);
        pa_context_set_state_callback(g_pulse.ctx, on_context_state, nullptr);
        // NOAUTOSPAWN: a missing server is reported as a failure rather than started from here.
        if (pa_context_connect(g_pulse.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            pa_time_event *timeout = pa_context_rttime_new(
                g_pulse.ctx, pa_rtclock_now() + CONNECT_TIMEOUT_US, on_connect_timeout, nullptr);
            // A wake-up does not say what happened, and intermediate states signal too, so every
            // turn checks for ready, failed and timed out again.
            for (;;) {
                state = pa_context_get_state(g_pulse.ctx);
                if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || g_pulse.timed_out)
                    break;
                pa_threaded_mainloop_wait(g_pulse.loop);
            }
            if (timeout)
                pa_threaded_mainloop_get_api(g_pulse.loop)->time_free(timeout);
        }
        // Read once more outside the connect branch, so that `state` also has a value when the
        // connect call failed immediately.
        state = pa_context_get_state(g_pulse.ctx);
    }
    // The lock's scope has ended here on purpose: audio_pulse_close stops the loop thread, which
    // must not be done while holding its lock.
    if (state != PA_CONTEXT_READY) {
        audio_pulse_close();
        return ECONNREFUSED;
    }
    return 0;
}

void audio_pulse_close()
{
    if (!g_pulse.loop)
        return;
    audio_pulse_stop();
    {
        PaLock lock = lock_loop(g_pulse.loop);
        if (g_pulse.ctx) {
            pa_context_set_state_callback(g_pulse.ctx, nullptr, nullptr);
            pa_context_disconnect(g_pulse.ctx);
            pa_context_unref(g_pulse.ctx);
            g_pulse.ctx = nullptr;
        }
    }
    // Stopping waits for the loop thread to finish, and that thread needs the lock, hence the
    // closed scope above. The context is released before its loop.
    pa_threaded_mainloop_stop(g_pulse.loop);
    pa_threaded_mainloop_free(g_pulse.loop);
    g_pulse.loop = nullptr;
}

// Does nothing without a loop, or when the same pair is already open, so it can be called
// repeatedly without interrupting sound.
void audio_pulse_open(const DevicePair &devices)
{
    if (!g_pulse.loop || (g_pulse.open && devices.playback == g_pulse.devices.playback &&
                          devices.capture == g_pulse.devices.capture))
        return;
    // Also empties the rings and resets the pacing, so no samples of the previous devices reach
    // the new streams.
    audio_pulse_stop();
    PaLock lock = lock_loop(g_pulse.loop);
    // The server may have gone away since init. `open` then stays false and a later call tries
    // again.
    if (pa_context_get_state(g_pulse.ctx) != PA_CONTEXT_READY)
        return;
    g_pulse.devices = devices;
    connect_dir(g_pulse.play, device_or_default(g_pulse.devices.playback));
    connect_dir(g_pulse.rec, device_or_default(g_pulse.devices.capture));
    g_pulse.open = true;
}

// Both streams go before the rings are cleared, because SampleRing::clear needs writer and reader
// at rest.
void audio_pulse_stop()
{
    if (!g_pulse.loop || !g_pulse.open)
        return;
    PaLock lock = lock_loop(g_pulse.loop);
    disconnect_dir(g_pulse.play);
    disconnect_dir(g_pulse.rec);
    // Both callbacks are gone and the lock is held: the rings are ours alone.
    g_pulse.capture.clear();
    g_pulse.playback.clear();
    g_pulse.playing = false;
    g_pulse.pacer.reset();
    g_pulse.trim.reset();
    g_pulse.open = false;
}

bool audio_pulse_is_open()
{
    return g_pulse.open;
}

bool audio_pulse_read_frame(int16_t *pcm)
{
    if (!g_pulse.open)
        return false;
    // The pacer counts whole frames: 1000 samples waiting count as 3, and the remaining 40 stay
    // for a later tick.
    const CaptureStep step = g_pulse.pacer.step(g_pulse.capture.available() / FRAME_SAMPLES);
    // Old frames are dropped before the read, so the frame handed out is the oldest of those kept.
    g_pulse.capture.discard(step.drop * FRAME_SAMPLES);
    return step.take && g_pulse.capture.read(pcm, FRAME_SAMPLES) == FRAME_SAMPLES;
}

// Takes no loop lock: this is the ring's only writer and on_playback its only reader.
void audio_pulse_write_frame(const int16_t *pcm)
{
    // A speaker that takes less than the clock gives loses frames here rather
    // than piling up delay.
    if (g_pulse.open && g_pulse.trim.write(g_pulse.playback.available() / FRAME_SAMPLES))
        g_pulse.playback.write(pcm, FRAME_SAMPLES);
}

// Device list: a private PulseAudio loop on the calling thread, independent of
// the engine and of the loop above.
namespace {

// Filled by the callbacks below while the caller's private loop runs. `done` with `failed` means
// stop waiting, `done` alone a complete list.
struct DeviceListing {
    bool capture = false;
    bool done = false;
    bool failed = false;
    std::vector<std::pair<std::string, std::string>> found;   // id, display name
};

// Cuts a UTF-8 text to at most 255 bytes without splitting a character.
std::string cut_utf8(const char *text)
{
    std::string s = text ? text : "";
    if (s.size() <= 255)
        return s;
    size_t n = 255;
    // Steps back while the first byte to be cut off is a continuation byte. If a two-byte
    // character occupies bytes 254 and 255, n goes from 255 to 254 and the whole character is left
    // out.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// A device whose selected port is unplugged is not active.
template <typename Port> bool unplugged(const Port *active_port)
{
    // No active port counts as plugged in, since many devices have no ports.
    return active_port && active_port->available == PA_PORT_AVAILABLE_NO;
}

// A device without an id could not be opened later and is skipped; one without a description is
// shown by its id.
void add_device(DeviceListing &l, const char *name, const char *description)
{
    std::string id = cut_utf8(name);
    if (id.empty())
        return;
    std::string display = cut_utf8(description);
    l.found.emplace_back(id, display.empty() ? id : display);
}

// Called once per sink with eol 0, then a last time with a positive eol at the end or a negative
// one on error. `info` must not be read in that last call.
void on_sink(pa_context *, const pa_sink_info *info, int eol, void *arg)
{
    auto *l = static_cast<DeviceListing *>(arg);
    if (eol) {
        l->done = true;
        l->failed = eol < 0;
        return;
    }
    if (!unplugged(info->active_port))
        add_device(*l, info->name, info->description);
}

void on_source(pa_context *, const pa_source_info *info, int eol, void *arg)
{
    auto *l = static_cast<DeviceListing *>(arg);
    if (eol) {
        l->done = true;
        l->failed = eol < 0;
        return;
    }
    // A sink's monitor is no microphone.
    if (info->monitor_of_sink == PA_INVALID_INDEX && !unplugged(info->active_port))
        add_device(*l, info->name, info->description);
}

// Sets both flags, the pair that makes iterate_until give up whatever it is waiting for.
void on_list_timeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *arg)
{
    auto *l = static_cast<DeviceListing *>(arg);
    l->done = true;
    l->failed = true;
}

// Runs the loop until `until` holds or the listing timed out; false on a loop error.
template <typename Pred> bool iterate_until(pa_mainloop *ml, DeviceListing &l, Pred until)
{
    while (!until() && !(l.done && l.failed)) {
        if (pa_mainloop_iterate(ml, 1, nullptr) < 0)
            return false;
    }
    // Asks again, since the loop may have ended by failure. When `until` is just `done`, a timeout
    // also gives true, so the caller checks `failed` as well.
    return until();
}

}  // namespace

// Blocks the calling thread. Returns the number of devices, or -1 when the server cannot be
// reached or the listing fails; a null `cb` only counts.
extern "C" int norvo_audio_list_devices(int capture, norvo_audio_device_cb cb, void *user)
{
    pa_mainloop *ml = pa_mainloop_new();
    if (!ml)
        return -1;
    pa_mainloop_api *api = pa_mainloop_get_api(ml);
    pa_context *ctx = pa_context_new(api, "Norvo Télécom");
    DeviceListing l;
    l.capture = capture != 0;
    bool ok = false;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // One timer covers connecting and listing together, so both share the three seconds.
        pa_time_event *timeout = pa_context_rttime_new(ctx, pa_rtclock_now() + CONNECT_TIMEOUT_US,
                                                       on_list_timeout, &l);
        ok = iterate_until(ml, l, [&] {
            const pa_context_state_t st = pa_context_get_state(ctx);
            // A failed context never becomes ready; setting both flags ends the wait now instead
            // of at the timeout.
            if (!PA_CONTEXT_IS_GOOD(st))
                l.done = l.failed = true;
            return st == PA_CONTEXT_READY;
        });
        pa_operation *op = nullptr;
        if (ok)
            op = l.capture ? pa_context_get_source_info_list(ctx, on_source, &l)
                           : pa_context_get_sink_info_list(ctx, on_sink, &l);
        ok = op && iterate_until(ml, l, [&] { return l.done; }) && !l.failed;
        if (op)
            pa_operation_unref(op);
        if (timeout)
            api->time_free(timeout);
        pa_context_disconnect(ctx);
    }
    if (ctx)
        pa_context_unref(ctx);
    pa_mainloop_free(ml);
    if (!ok)
        return -1;
    // Reported only after the loop is gone and the list known to be complete, so the caller never
    // sees part of a failed listing. The strings are valid only during each callback.
    for (const auto &[id, name] : l.found) {
        if (cb)
            cb(id.c_str(), name.c_str(), user);
    }
    return int(l.found.size());
}
