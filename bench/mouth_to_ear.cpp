// The phone's added mouth-to-ear delay on a clean network: a click played
// into the microphone's device travels through the call stream to a far end
// that sends every packet straight back (loopback, no network delay), and is
// heard on the speaker's monitor. The same harness, played into the
// microphone's sink and recorded from its monitor without the phone, gives
// the sound server's own delay, which is taken off.
//
//   mouth_to_ear [CLICKS]    (default 25; a private sound server is started:
//                             PulseAudio, or PipeWire when NORVO_TEST_SOUND_SERVER=pipewire)
//
// NORVO_AUDIO_PROCESSING=1 keeps the echo canceller and noise suppressor on
// (default off: a lone click on a silent line is what a noise suppressor
// attenuates, and the canceller adds no delay of its own).
//
// Printed: the median and spread of click-in to click-out for the sound
// server alone and with the phone, their difference (the phone's added
// delay), and its split as the engine sees it: the capture ring, the playout
// buffer and what the speaker holds (our ring, its stream and device, as the
// stream's latency tells; means over the clicks), the rest being the capture
// stream on the sound server, the media clock's phase and the difference
// between the devices' own latency and the calibration's.
#include "audio_pulse.h"
#include "media.h"
#include "media_support.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t RATE = 16000;
constexpr size_t CHUNK = 160;                 // 10 ms per write and read of the harness
constexpr size_t CLICK_SAMPLES = 320;         // a 20 ms burst of 1 kHz
constexpr double CLICK_PERIOD_S = 0.6;
constexpr double WARMUP_S = 3.0;              // the devices and the cushions settle
constexpr int THRESHOLD = 3000;               // onset of a click (amplitude 12000)
constexpr size_t QUIET_SAMPLES = RATE / 10;   // 100 ms below threshold re-arms detection
constexpr double MAX_DELAY_S = 0.5;

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pa_simple *open_stream(pa_stream_direction_t dir, const char *device, const char *name)
{
    const pa_sample_spec ss{PA_SAMPLE_S16LE, RATE, 1};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof(attr));
    // Small, fixed buffers: the harness's own delay is short and steady, and
    // the calibration takes it off anyway.
    if (dir == PA_STREAM_PLAYBACK)
        attr.tlength = 2 * CHUNK * sizeof(int16_t);
    else
        attr.fragsize = CHUNK * sizeof(int16_t);
    int err = 0;
    pa_simple *s = pa_simple_new(nullptr, "norvo-bench", dir, device, name, &ss, nullptr, &attr, &err);
    if (!s)
        std::fprintf(stderr, "mouth_to_ear: %s %s: %s\n", name, device, pa_strerror(err));
    return s;
}

// Plays clicks into `sink` and times their onsets on `source`, each on its
// own thread, against one monotonic clock.
class ClickHarness {
public:
    ClickHarness(const char *sink, const char *source, int clicks) : clicks_(clicks)
    {
        player_ = std::thread([this, sink] { play(sink); });
        recorder_ = std::thread([this, source] { record(source); });
    }
    ~ClickHarness()
    {
        stop_ = true;
        player_.join();
        recorder_.join();
    }
    bool done() const { return played_all_ || stop_; }
    bool failed() const { return failed_; }

    // Click-in to click-out of every click heard, in seconds.
    std::vector<double> delays()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> out;
        for (const double t_out : heard_) {
            double best = -1;
            for (const double t_in : played_) {
                if (t_in <= t_out && t_out - t_in < MAX_DELAY_S)
                    best = t_out - t_in;
            }
            if (best >= 0)
                out.push_back(best);
        }
        return out;
    }
    size_t played_count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_.size();
    }

private:
    void play(const char *sink)
    {
        pa_simple *s = open_stream(PA_STREAM_PLAYBACK, sink, "click");
        if (!s) {
            failed_ = true;
            return;
        }
        const size_t period = size_t(CLICK_PERIOD_S * RATE);
        const size_t first = size_t(WARMUP_S * RATE);
        const size_t end = first + size_t(clicks_) * period + size_t(MAX_DELAY_S * RATE);
        int16_t pcm[CHUNK];
        for (size_t pos = 0; pos < end && !stop_; pos += CHUNK) {
            const bool click_starts = pos >= first && (pos - first) % period == 0 && pos < first + size_t(clicks_) * period;
            for (size_t i = 0; i < CHUNK; ++i) {
                const size_t into = pos >= first ? (pos + i - first) % period : period;
                pcm[i] = into < CLICK_SAMPLES ? int16_t(12000 * std::sin(2 * M_PI * 1000.0 * double(into) / RATE)) : 0;
            }
            if (pa_simple_write(s, pcm, sizeof(pcm), nullptr) < 0) {
                failed_ = true;
                break;
            }
            // The write returns once the chunk is queued behind a steady
            // couple of chunks: a constant offset the calibration removes.
            if (click_starts) {
                std::lock_guard<std::mutex> lock(mutex_);
                played_.push_back(now_s());
            }
        }
        pa_simple_drain(s, nullptr);
        pa_simple_free(s);
        played_all_ = true;
    }

    void record(const char *source)
    {
        pa_simple *s = open_stream(PA_STREAM_RECORD, source, "listen");
        if (!s) {
            failed_ = true;
            return;
        }
        int16_t pcm[CHUNK];
        size_t quiet = 0;
        while (!stop_ && !played_all_) {
            if (pa_simple_read(s, pcm, sizeof(pcm), nullptr) < 0) {
                failed_ = true;
                break;
            }
            const double t = now_s();
            for (size_t i = 0; i < CHUNK; ++i) {
                if (std::abs(int(pcm[i])) < THRESHOLD) {
                    ++quiet;
                    continue;
                }
                if (quiet >= QUIET_SAMPLES) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    heard_.push_back(t - double(CHUNK - i) / RATE);
                }
                quiet = 0;
            }
        }
        pa_simple_free(s);
    }

    const int clicks_;
    std::atomic<bool> stop_{false}, played_all_{false}, failed_{false};
    std::mutex mutex_;
    std::vector<double> played_, heard_;
    std::thread player_, recorder_;
};

struct Spread {
    size_t n = 0;
    double median = 0, low = 0, high = 0;   // ms; low/high: 10th and 90th percentiles
};

Spread spread_ms(std::vector<double> v)
{
    Spread out;
    out.n = v.size();
    if (v.empty())
        return out;
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return 1000 * v[size_t(q * double(v.size() - 1) + 0.5)]; };
    out.median = at(0.5);
    out.low = at(0.1);
    out.high = at(0.9);
    return out;
}

// The far end: every audio packet it receives goes straight back with its own
// sequence numbers, timestamps and source.
struct EchoPeer {
    SrtpPeer peer{CodecKind::G722, 9};
    size_t echoed = 0;
    uint16_t seq = 2000;
    uint32_t ts = 7000;

    void echo(const struct sa &to)
    {
        for (; echoed < peer.packets.size(); ++echoed) {
            const WirePacket &p = peer.packets[echoed];
            if (p.pt != peer.audio_pt())
                continue;
            peer.send_payload_as(p.payload.data(), p.payload.size(), seq++, ts, 0x5eed0001, p.pt, to);
            ts += RTP_TS_STEP;
        }
    }
};

Spread calibrate(int clicks)
{
    ClickHarness h("line", "line.monitor", clicks);
    while (!h.done())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return spread_ms(h.delays());
}

struct PhoneRun {
    Spread delay;
    double capture_ring_ms = 0, playout_ms = 0, playback_ring_ms = 0;
    uint64_t underruns = 0;
    size_t clicks_played = 0;
};

PhoneRun through_phone(int clicks, bool processing)
{
    PhoneRun out;
    media_set_audio_processing(processing);
    media_set_devices("spk", "line.monitor");
    if (media_init(nullptr, nullptr) != 0) {
        std::fprintf(stderr, "mouth_to_ear: media_init failed\n");
        return out;
    }
    struct sa local;
    sa_set_str(&local, "127.0.0.1", 0);
    {
        EchoPeer far;
        MediaStreamPtr ms;
        if (media_alloc(ms, &local, nullptr, nullptr) != 0)
            return out;
        far.peer.set_sender_key(std::string(media_local_key(*ms)));
        struct sa to_ms;
        sa_set_str(&to_ms, "127.0.0.1", media_rtp_port(*ms));
        const MediaFormat formats[] = {{9, "G722"}};
        MediaParams p;
        p.codec = "G722";
        p.pt = 9;
        p.formats = formats;
        p.remote_rtp = &far.peer.address();
        p.remote_key = far.peer.key_b64();
        media_update(*ms, p);
        media_set_established(*ms, true);
        media_set_focus(ms.get());

        ClickHarness h("line", "spk.monitor", clicks);
        const double clicks_from = now_s() + WARMUP_S;
        AudioPulseStats before{};
        bool counting = false;
        double playout_sum = 0;
        size_t playout_n = 0;
        // The loop runs every millisecond: the far end echoes within one.
        run_loop(uint64_t(WARMUP_S + clicks * CLICK_PERIOD_S + 10) * 1000, 1, [&] {
            far.echo(to_ms);
            if (!counting && now_s() >= clicks_from) {
                counting = true;
                before = audio_pulse_stats();
            }
            if (counting) {
                playout_sum += media_stats(*ms).playout_delay_ms;
                ++playout_n;
            }
            return h.done();
        });
        const AudioPulseStats after = audio_pulse_stats();
        const double ticks = double(std::max<uint64_t>(1, after.ticks - before.ticks));
        out.capture_ring_ms = double(after.capture_queued_sum - before.capture_queued_sum) / ticks * 1000 / RATE;
        out.playback_ring_ms = double(after.playback_queued_sum - before.playback_queued_sum) / ticks * 1000 / RATE;
        out.playout_ms = playout_n ? playout_sum / double(playout_n) : 0;
        out.underruns = after.speaker_underruns - before.speaker_underruns;
        out.clicks_played = h.played_count();
        out.delay = spread_ms(h.delays());
        media_set_focus(nullptr);
    }
    media_close();
    return out;
}

void print_row(const char *what, const Spread &s)
{
    std::printf("  %-44s %7.1f   (%.1f..%.1f, %zu clicks)\n", what, s.median, s.low, s.high, s.n);
}

}  // namespace

int main(int argc, char **argv)
{
    const int clicks = argc > 1 ? std::max(3, std::atoi(argv[1])) : 25;
    const char *ap = std::getenv("NORVO_AUDIO_PROCESSING");
    const bool processing = ap && std::string(ap) == "1";
    PrivatePulse pulse;
    if (!pulse.ready()) {
        std::fprintf(stderr, "mouth_to_ear: %s did not start, see %s\n", sound_server_name(pulse.kind()),
                     pulse.log().c_str());
        return 2;
    }
    ensure_libre();
    const Spread server = calibrate(clicks);
    const PhoneRun phone = through_phone(clicks, processing);
    if (server.n < size_t(clicks) / 2 || phone.delay.n < size_t(clicks) / 2) {
        std::fprintf(stderr, "mouth_to_ear: too few clicks heard (server %zu, phone %zu of %d)\n", server.n,
                     phone.delay.n, clicks);
        return 1;
    }
    const double added = phone.delay.median - server.median;
    const double engine = phone.capture_ring_ms + phone.playout_ms + phone.playback_ring_ms;
    std::printf("\nMouth-to-ear on a clean loopback network, G.722 SRTP, %s, audio processing %s"
                " (ms, median (p10..p90))\n", sound_server_name(pulse.kind()), processing ? "on" : "off");
    print_row("sound server alone (calibration)", server);
    print_row("through the phone and an echoing far end", phone.delay);
    std::printf("  %-44s %7.1f\n", "added by the phone", added);
    std::printf("    %-42s %7.1f\n", "capture ring, at the tick (mean)", phone.capture_ring_ms);
    std::printf("    %-42s %7.1f\n", "playout buffer (mean)", phone.playout_ms);
    std::printf("    %-42s %7.1f\n", "speaker queue, after the tick (mean)", phone.playback_ring_ms);
    std::printf("    %-42s %7.1f\n", "server streams, tick phase, codec (rest)", added - engine);
    std::printf("  %-44s %7llu\n", "speaker underruns during the clicks", (unsigned long long)phone.underruns);
    std::printf("\nserver=%s added_ms=%.1f capture_ring_ms=%.1f playout_ms=%.1f playback_ring_ms=%.1f rest_ms=%.1f "
                "underruns=%llu\n",
                sound_server_name(pulse.kind()), added, phone.capture_ring_ms, phone.playout_ms,
                phone.playback_ring_ms, added - engine, (unsigned long long)phone.underruns);
    return 0;
}
