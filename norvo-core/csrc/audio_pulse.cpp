// audio_pulse.cpp: microphone and speaker on PulseAudio, with the connection
// to the server kept up across its restarts.
#include "audio_pulse.h"

#include "audio_ring.h"
#include "codecs.h"
#include "media_clock.h"
#include "monotonic.h"
#include "re_include.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Silence ahead of the first frame when the speaker starts or starts again
// after running dry: what the tick may be late by without a gap.
constexpr size_t SPEAKER_CUSHION_SAMPLES = MIX_RATE / 1000 * 8;   // 8 ms
// A whole frame per capture piece: in smaller pieces, PipeWire's jitter draws
// the media clock ahead of the capture, and the extra frames it ticks pile up
// in the speaker ring.
constexpr uint32_t CAPTURE_FRAGSIZE = FRAME_SAMPLES * sizeof(int16_t);   // 20 ms
constexpr uint32_t PLAYBACK_TLENGTH = FRAME_SAMPLES * sizeof(int16_t);   // 20 ms
constexpr pa_usec_t CONNECT_TIMEOUT_US = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t RETRY_FIRST_US = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t RETRY_LAST_US = PA_USEC_PER_SEC;
constexpr pa_usec_t STREAM_RETRY_US = 500 * PA_USEC_PER_MSEC;
const pa_sample_spec SAMPLE_SPEC = {PA_SAMPLE_S16LE, MIX_RATE, 1};

const char *const LOST_LOG = "Serveur de son perdu : reconnexion…";
const char *const BACK_LOG = "Serveur de son retrouvé";
const char *const LOST_STATUS = "Serveur de son injoignable : l'appel continue sans son";
const char *const NO_DEVICE_STATUS = "Aucun appareil audio disponible : l'appel continue sans son";

struct PulseDir {
    pa_stream *stream = nullptr;
    bool capture = false;
    bool named = false;     // opened on a named device (falls back to the default on failure)
    bool failed = false;    // even the default device failed: tried again on a timer
};

// The speaker stream: waiting for a frame to start from, given its start but
// not yet taking audio, or playing.
enum class Speaker { Idle, Primed, Playing };

// `loop` and the report fields belong to the engine thread; the rest is
// touched under the loop lock only (the PulseAudio thread's callbacks hold
// it), except the rings, each with one writer and one reader (the speaker's
// reader is whichever thread feeds the stream, under the lock).
struct PulseState {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *ctx = nullptr;
    PulseDir play;
    PulseDir rec{nullptr, true, false, false};
    DevicePair devices;
    bool open = false;              // the calls want the devices; written under the lock
    bool own_canceller = true;
    bool ready = false;             // the context is connected
    bool first_attempt_over = false;
    bool timed_out = false;
    pa_time_event *retry = nullptr;          // next connection attempt
    pa_usec_t retry_wait = RETRY_FIRST_US;
    pa_time_event *stream_retry = nullptr;   // next attempt on a failed default device
    AudioPulseStats stats;
    // Some sources deliver two seconds at a time: the ring holds twice that.
    SampleRing<65536> capture;
    SampleRing<4096> playback;
    std::atomic<uint64_t> capture_landed_ms{0};   // 0: nothing captured since the stream opened
    std::atomic<size_t> capture_piece{0};         // samples in the newest piece
    Speaker speaker = Speaker::Idle;
    CapturePacer pacer;          // engine thread only
    PlaybackTrim trim;           // engine thread only
    // News from the loop's thread reach the engine through this queue.
    struct mqueue *news = nullptr;
    media_audio_h *report_h = nullptr;
    void *report_arg = nullptr;
    bool outage_reported = false;
    std::string status_reported;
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

struct PropsFree {
    void operator()(pa_proplist *p) const { pa_proplist_free(p); }
};
using Props = std::unique_ptr<pa_proplist, PropsFree>;

// Null is how PulseAudio is told to pick its default device. Otherwise the pointer belongs to
// `name`, which must outlive its use.
const char *device_or_default(const std::string &name)
{
    return name.empty() || name == "default" ? nullptr : name.c_str();
}

pa_mainloop_api *loop_api()
{
    return pa_threaded_mainloop_get_api(g_pulse.loop);
}

// A one-shot timer; the callback frees it. Through a context it runs on the
// monotonic clock (a wall-clock jump must not delay a reconnection); the
// timer belongs to the loop and outlives the context it was made through.
pa_time_event *start_timer(pa_usec_t wait_us, pa_time_event_cb_t cb)
{
    if (g_pulse.ctx)
        return pa_context_rttime_new(g_pulse.ctx, pa_rtclock_now() + wait_us, cb, nullptr);
    struct timeval tv;
    return loop_api()->time_new(loop_api(), pa_timeval_add(pa_gettimeofday(&tv), wait_us), cb, nullptr);
}

// Loop thread: wakes the engine, which reads the state itself.
void tell_engine()
{
    if (g_pulse.news)
        (void)mqueue_push(g_pulse.news, 0, nullptr);
}

void on_capture(pa_stream *s, size_t, void *)
{
    const void *data;
    size_t nbytes;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0)
            break;
        // A hole (no data) is skipped, and so is what a full ring cannot take;
        // the media clock takes the frames at its own pace.
        if (data) {
            g_pulse.capture.write(static_cast<const int16_t *>(data), nbytes / sizeof(int16_t));
            g_pulse.capture_piece = nbytes / sizeof(int16_t);
            g_pulse.capture_landed_ms = monotonic_ms();
        }
        pa_stream_drop(s);
    }
}

// Under the loop lock, from the media clock's tick and the write callback:
// hands the speaker what the ring holds. The stream's own buffer is the
// speaker's queue, and it holds what we give it, past its request if need be:
// capped at the stream's request, the ring would keep whatever the start left
// beyond the stream's target length, a standing delay on every frame. So the
// server runs low between ticks and each tick tops it up with its frame. A
// stream that starts, or starts again after running dry (the underflow
// callback), gets a frame and a cushion of silence ahead of it that absorbs
// the ticks' lateness.
void feed_speaker(pa_stream *s)
{
    // Until the server first takes audio (a device waking from suspend takes
    // half a second) it holds the start; what the ticks give meanwhile is
    // only delay.
    if (g_pulse.speaker == Speaker::Primed) {
        g_pulse.playback.discard(g_pulse.playback.available());
        return;
    }
    if (g_pulse.speaker == Speaker::Idle) {
        // Start from the newest frame: what piled up while the stream came
        // up (the media clock writes from the call's start) is only delay.
        if (g_pulse.playback.available() < FRAME_SAMPLES)
            return;
        g_pulse.playback.discard(g_pulse.playback.available() - FRAME_SAMPLES);
        static const int16_t silence[SPEAKER_CUSHION_SAMPLES] = {};
        if (pa_stream_write(s, silence, sizeof(silence), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        g_pulse.speaker = Speaker::Primed;
    }
    while (g_pulse.playback.available() > 0) {
        void *data = nullptr;
        size_t nbytes = g_pulse.playback.available() * sizeof(int16_t);
        if (pa_stream_begin_write(s, &data, &nbytes) < 0 || !data)
            return;
        const size_t got = g_pulse.playback.read(static_cast<int16_t *>(data), nbytes / sizeof(int16_t));
        if (pa_stream_write(s, data, got * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0 || got == 0)
            return;
    }
}

// What the speaker holds ahead of what it plays now (our ring, the stream and
// the device), in samples.
size_t speaker_queued(pa_stream *s)
{
    pa_usec_t usec = 0;
    int negative = 0;
    size_t queued = g_pulse.playback.available();
    if (s && pa_stream_get_state(s) == PA_STREAM_READY && pa_stream_get_latency(s, &usec, &negative) == 0 &&
        !negative)
        queued += size_t(usec * MIX_RATE / PA_USEC_PER_SEC);
    return queued;
}

// The start leaves the stream above its target length: it asks again only
// once it has played into the start, so a request then means it is playing.
void on_playback(pa_stream *s, size_t, void *)
{
    if (g_pulse.speaker == Speaker::Primed) {
        g_pulse.playback.discard(g_pulse.playback.available());
        g_pulse.speaker = Speaker::Playing;
    }
    feed_speaker(s);
}

// The server played everything it had: silence until the stream has a frame
// and the cushion again (it waits for its prebuffer before playing on).
void on_underflow(pa_stream *, void *)
{
    if (g_pulse.speaker == Speaker::Playing)
        ++g_pulse.stats.speaker_underruns;
    g_pulse.speaker = Speaker::Idle;
}

void release_dir(PulseDir &dir)
{
    if (!dir.stream)
        return;
    pa_stream_set_state_callback(dir.stream, nullptr, nullptr);
    pa_stream_set_read_callback(dir.stream, nullptr, nullptr);
    pa_stream_set_write_callback(dir.stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(dir.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(dir.stream)))
        pa_stream_disconnect(dir.stream);
    pa_stream_unref(dir.stream);
    dir.stream = nullptr;
}

void connect_dir(PulseDir &dir, const char *device);

void on_stream_retry(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *)
{
    api->time_free(e);
    g_pulse.stream_retry = nullptr;
    if (!g_pulse.open || !g_pulse.ready)
        return;
    for (PulseDir *dir : {&g_pulse.play, &g_pulse.rec}) {
        if (dir->failed && !dir->stream)
            connect_dir(*dir, nullptr);
    }
}

void on_stream_state(pa_stream *s, void *arg)
{
    auto *dir = static_cast<PulseDir *>(arg);
    if (dir->stream != s)
        return;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
        ++(dir->capture ? g_pulse.stats.capture_starts : g_pulse.stats.speaker_starts);
        if (dir->failed) {
            dir->failed = false;
            tell_engine();
        }
        return;
    }
    // A stream that ends with its context is the context's business.
    if (PA_STREAM_IS_GOOD(state) || !g_pulse.ready ||
        pa_context_get_state(g_pulse.ctx) != PA_CONTEXT_READY)
        return;
    // The device is gone (unplugged, unloaded) or refused us: a named one
    // gives way to the server's default for the rest of the call; the
    // default itself is tried again shortly, since another may become it.
    const bool named = dir->named;
    release_dir(*dir);
    if (named) {
        connect_dir(*dir, nullptr);
        return;
    }
    dir->failed = true;
    if (!g_pulse.stream_retry)
        g_pulse.stream_retry = start_timer(STREAM_RETRY_US, on_stream_retry);
    tell_engine();
}

// Call streams are phone audio: desktops route and duck them so, and a server
// that would add its own echo canceller leaves it out while ours runs.
Props call_stream_props()
{
    Props p{pa_proplist_new()};
    pa_proplist_sets(p.get(), PA_PROP_MEDIA_ROLE, "phone");
    if (g_pulse.own_canceller)
        pa_proplist_sets(p.get(), "filter.suppress", "echo-cancel");
    return p;
}

// What the call streams ask of the server's buffers; the rest is its choice.
pa_buffer_attr call_stream_attr(bool capture)
{
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof(attr));   // (uint32_t)-1: server's choice
    if (capture)
        attr.fragsize = CAPTURE_FRAGSIZE;
    else
        attr.tlength = PLAYBACK_TLENGTH;
    return attr;
}

void connect_dir(PulseDir &dir, const char *device)
{
    dir.named = device != nullptr;
    Props props = call_stream_props();
    dir.stream = pa_stream_new_with_proplist(g_pulse.ctx, dir.capture ? "Microphone" : "Appel", &SAMPLE_SPEC,
                                             nullptr, props.get());
    if (!dir.stream)
        return;
    const pa_buffer_attr attr = call_stream_attr(dir.capture);
    pa_stream_set_state_callback(dir.stream, on_stream_state, &dir);
    int err;
    if (dir.capture) {
        pa_stream_set_read_callback(dir.stream, on_capture, nullptr);
        err = pa_stream_connect_record(dir.stream, device, &attr, PA_STREAM_ADJUST_LATENCY);
    }
    else {
        g_pulse.speaker = Speaker::Idle;   // a new stream starts from a frame and the cushion
        pa_stream_set_write_callback(dir.stream, on_playback, nullptr);
        pa_stream_set_underflow_callback(dir.stream, on_underflow, nullptr);
        // Timing kept up to date: the tick reads how much the speaker holds.
        err = pa_stream_connect_playback(dir.stream, device, &attr,
                                         pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                           PA_STREAM_AUTO_TIMING_UPDATE),
                                         nullptr, nullptr);
    }
    if (err < 0) {
        release_dir(dir);
        if (device)
            connect_dir(dir, nullptr);
    }
}

void connect_streams()
{
    connect_dir(g_pulse.play, device_or_default(g_pulse.devices.playback));
    connect_dir(g_pulse.rec, device_or_default(g_pulse.devices.capture));
}

void release_streams()
{
    if (g_pulse.stream_retry) {
        loop_api()->time_free(g_pulse.stream_retry);
        g_pulse.stream_retry = nullptr;
    }
    release_dir(g_pulse.play);
    release_dir(g_pulse.rec);
    g_pulse.play.failed = g_pulse.rec.failed = false;
}

void release_context()
{
    if (!g_pulse.ctx)
        return;
    pa_context_set_state_callback(g_pulse.ctx, nullptr, nullptr);
    pa_context_disconnect(g_pulse.ctx);
    pa_context_unref(g_pulse.ctx);
    g_pulse.ctx = nullptr;
}

void start_context();

void on_retry(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *)
{
    api->time_free(e);
    g_pulse.retry = nullptr;
    start_context();
}

void schedule_retry()
{
    if (g_pulse.retry)
        return;
    g_pulse.retry = start_timer(g_pulse.retry_wait, on_retry);
    g_pulse.retry_wait = std::min(2 * g_pulse.retry_wait, RETRY_LAST_US);
}

void on_context_state(pa_context *c, void *)
{
    if (c != g_pulse.ctx)
        return;
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        g_pulse.ready = true;
        g_pulse.retry_wait = RETRY_FIRST_US;
        ++g_pulse.stats.connects;
        if (g_pulse.open)
            connect_streams();
        tell_engine();
    }
    else if (!PA_CONTEXT_IS_GOOD(state)) {
        // The server went away (restart, crash) or was never there. The
        // streams went with it; the context itself is replaced from the
        // timer, not from inside its own callback.
        g_pulse.ready = false;
        g_pulse.first_attempt_over = true;
        release_streams();
        schedule_retry();
        tell_engine();
    }
    pa_threaded_mainloop_signal(g_pulse.loop, 0);
}

// Context properties: the name and icon desktops show beside our streams.
void start_context()
{
    release_context();
    Props props{pa_proplist_new()};
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Norvo Télécom");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "norvo-telecom");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "norvo-telecom");
    g_pulse.ctx = pa_context_new_with_proplist(loop_api(), "Norvo Télécom", props.get());
    if (!g_pulse.ctx) {
        g_pulse.first_attempt_over = true;
        schedule_retry();
        return;
    }
    pa_context_set_state_callback(g_pulse.ctx, on_context_state, nullptr);
    if (pa_context_connect(g_pulse.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        g_pulse.first_attempt_over = true;
        schedule_retry();
    }
}

void on_connect_timeout(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *)
{
    api->time_free(e);
    g_pulse.timed_out = true;
    pa_threaded_mainloop_signal(g_pulse.loop, 0);
}

std::string status_text(bool open, bool ready, bool failed)
{
    if (!open)
        return "";
    if (!ready)
        return LOST_STATUS;
    return failed ? NO_DEVICE_STATUS : "";
}

// Engine thread: turns the loop's state into reports, each once per change.
void publish_news()
{
    bool open, ready, failed;
    {
        PaLock lock = lock_loop(g_pulse.loop);
        open = g_pulse.open;
        ready = g_pulse.ready;
        failed = g_pulse.play.failed || g_pulse.rec.failed;
    }
    const auto say = [](bool log, const char *text) {
        if (g_pulse.report_h)
            g_pulse.report_h(log, text, g_pulse.report_arg);
    };
    if (!ready && !g_pulse.outage_reported) {
        g_pulse.outage_reported = true;
        say(true, LOST_LOG);
    }
    else if (ready && g_pulse.outage_reported) {
        g_pulse.outage_reported = false;
        say(true, BACK_LOG);
    }
    std::string status = status_text(open, ready, failed);
    if (status != g_pulse.status_reported) {
        g_pulse.status_reported = std::move(status);
        say(false, g_pulse.status_reported.c_str());
    }
}

void on_news(int, void *, void *)
{
    if (g_pulse.loop)
        publish_news();
}

}  // namespace

int audio_pulse_init()
{
    if (g_pulse.loop)
        return 0;
    g_pulse.timed_out = false;
    g_pulse.first_attempt_over = false;
    g_pulse.retry_wait = RETRY_FIRST_US;
    g_pulse.stats = {};
    g_pulse.loop = pa_threaded_mainloop_new();
    if (!g_pulse.loop || mqueue_alloc(&g_pulse.news, on_news, nullptr) != 0 ||
        pa_threaded_mainloop_start(g_pulse.loop) < 0) {
        audio_pulse_close();
        return ENOMEM;
    }
    PaLock lock = lock_loop(g_pulse.loop);
    start_context();
    pa_time_event *timeout = start_timer(CONNECT_TIMEOUT_US, on_connect_timeout);
    while (!g_pulse.ready && !g_pulse.first_attempt_over && !g_pulse.timed_out)
        pa_threaded_mainloop_wait(g_pulse.loop);
    if (timeout && !g_pulse.timed_out)
        loop_api()->time_free(timeout);
    // Not reached at start: reported as a missing component by the caller,
    // and the end of the outage is logged when the server comes.
    g_pulse.outage_reported = !g_pulse.ready;
    return g_pulse.ready ? 0 : ECONNREFUSED;
}

void audio_pulse_close()
{
    if (!g_pulse.loop)
        return;
    audio_pulse_stop();
    {
        PaLock lock = lock_loop(g_pulse.loop);
        if (g_pulse.retry) {
            loop_api()->time_free(g_pulse.retry);
            g_pulse.retry = nullptr;
        }
        release_streams();
        release_context();
        g_pulse.ready = false;
    }
    pa_threaded_mainloop_stop(g_pulse.loop);
    pa_threaded_mainloop_free(g_pulse.loop);
    g_pulse.loop = nullptr;
    g_pulse.news = static_cast<struct mqueue *>(mem_deref(g_pulse.news));
    g_pulse.outage_reported = false;
    g_pulse.status_reported.clear();
}

void audio_pulse_set_report(media_audio_h *h, void *arg)
{
    g_pulse.report_h = h;
    g_pulse.report_arg = arg;
}

void audio_pulse_open(const DevicePair &devices)
{
    if (!g_pulse.loop || (g_pulse.open && devices.playback == g_pulse.devices.playback &&
                          devices.capture == g_pulse.devices.capture))
        return;
    audio_pulse_stop();
    {
        PaLock lock = lock_loop(g_pulse.loop);
        g_pulse.devices = devices;
        g_pulse.open = true;
        // Connecting only sends the requests; the streams become ready on
        // the loop's thread. Without a server they are opened on its return.
        if (g_pulse.ready)
            connect_streams();
    }
    publish_news();
}

void audio_pulse_stop()
{
    if (!g_pulse.loop || !g_pulse.open)
        return;
    {
        PaLock lock = lock_loop(g_pulse.loop);
        release_streams();
        // Both callbacks are gone and the lock is held: the rings are ours alone.
        g_pulse.capture.clear();
        g_pulse.capture_landed_ms = 0;
        g_pulse.playback.clear();
        g_pulse.speaker = Speaker::Idle;
        g_pulse.pacer.reset();
        g_pulse.trim.reset();
        g_pulse.open = false;
    }
    publish_news();
}

bool audio_pulse_is_open()
{
    return g_pulse.open;
}

void audio_pulse_set_own_echo_canceller(bool on)
{
    if (!g_pulse.loop) {
        g_pulse.own_canceller = on;
        return;
    }
    PaLock lock = lock_loop(g_pulse.loop);
    if (g_pulse.own_canceller == on)
        return;
    g_pulse.own_canceller = on;
    if (g_pulse.open && g_pulse.ready) {
        release_streams();
        connect_streams();
    }
}

bool audio_pulse_read_frame(int16_t *pcm)
{
    if (!g_pulse.open)
        return false;
    const size_t waiting = g_pulse.capture.available();
    ++g_pulse.stats.ticks;
    g_pulse.stats.capture_queued_sum += waiting;
    const uint64_t landed = g_pulse.capture_landed_ms;
    const bool steady = landed && monotonic_ms() < landed + CapturePhase::STEADY_AGE_MS;
    const CaptureStep step = g_pulse.pacer.step(waiting / FRAME_SAMPLES, steady);
    g_pulse.capture.discard(step.drop * FRAME_SAMPLES);
    return step.take && g_pulse.capture.read(pcm, FRAME_SAMPLES) == FRAME_SAMPLES;
}

CaptureLevel audio_pulse_capture_level(uint64_t now_ms)
{
    CaptureLevel out;
    if (!g_pulse.open)
        return out;
    // The time first: a piece landing in between only makes the level look
    // fuller, never the piece older.
    const uint64_t landed = g_pulse.capture_landed_ms;
    out.waiting_samples = g_pulse.capture.available();
    out.newest_samples = g_pulse.capture_piece;
    if (landed)
        out.newest_age_ms = now_ms > landed ? now_ms - landed : 0;
    return out;
}

void audio_pulse_write_frame(const int16_t *pcm)
{
    // A speaker that takes less than the clock gives loses frames here rather
    // than piling up delay.
    if (!g_pulse.open)
        return;
    PaLock lock = lock_loop(g_pulse.loop);
    pa_stream *s = g_pulse.play.stream;
    if (g_pulse.trim.write(speaker_queued(s) / FRAME_SAMPLES))
        g_pulse.playback.write(pcm, FRAME_SAMPLES);
    if (s && pa_stream_get_state(s) == PA_STREAM_READY)
        feed_speaker(s);
    g_pulse.stats.playback_queued_sum += speaker_queued(s);
}

AudioPulseStats audio_pulse_stats()
{
    if (!g_pulse.loop)
        return g_pulse.stats;
    PaLock lock = lock_loop(g_pulse.loop);
    return g_pulse.stats;
}
