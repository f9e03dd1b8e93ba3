// The echo canceller on a real sound server (bench/echo_acoustic.sh sets the
// server up). A far-end talker is played into a sink whose sound comes back,
// delayed and attenuated, into the microphone; a near-end talker is played
// straight into the microphone's sink. One run has four phases, written as
// two continuous streams so their relative timing is fixed:
//
//   far alone (ERLE from 2 s on) | near alone (its reference level) |
//   both at once (the near end's level in double talk)
//
// Mode "ours": the far end goes to `spk`, the microphone is `room.monitor`,
// and our canceller gets exactly the frames played as its render stream.
// Mode "reference": the far end goes to the sink of PulseAudio's echo
// canceller and its source is recorded; the raw microphone is recorded too,
// for the echo's level.
//
// Prints one line: path_ms=… loop_ms=… erle_db=… double_talk_db=… near_alone_db=…
// Usage: echo_acoustic ours|reference FAR.wav NEAR.wav [FAR_SINK OUT_SOURCE]
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "echo_canceller.h"
#include "voice_signal.h"

namespace {

constexpr int RATE = 16000;
constexpr size_t FRAME = ECHO_FRAME_SAMPLES;
constexpr size_t SECOND = RATE;
// Below this (dB over one step squared) a talker did not reach the microphone.
constexpr double MIN_LEVEL_DB = 20;

using Samples = std::vector<int16_t>;

// 16 kHz mono 16-bit PCM WAV, any chunk order; nullopt with a message on
// anything else.
std::optional<Samples> read_wav(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        std::fprintf(stderr, "%s : pas un fichier WAV\n", path);
        return std::nullopt;
    }
    bool format_ok = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = u32(at + 4), body = at + 8;
        if (body + size > bytes.size() && id != "data")
            break;
        if (id == "fmt " && size >= 16)
            format_ok = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == RATE && u16(body + 14) == 16;
        if (id == "data") {
            if (!format_ok)
                break;
            const size_t n = std::min(size, bytes.size() - body) / 2;
            Samples out(n);
            std::memcpy(out.data(), bytes.data() + body, n * 2);
            return out;
        }
        at = body + size + (size & 1);
    }
    std::fprintf(stderr, "%s : il faut du PCM 16 bits mono à 16 kHz\n", path);
    return std::nullopt;
}

// Where each talker's audio starts in its own stream.
struct Schedule {
    size_t far_a = 0, near_b = 0, far_c = 0, near_c = 0, total = 0;
};

Schedule plan(size_t far_len, size_t near_len)
{
    Schedule s;
    s.far_a = 2 * SECOND;
    s.near_b = s.far_a + far_len + SECOND;
    s.far_c = s.near_b + near_len + SECOND;
    s.near_c = s.far_c + SECOND / 2;    // the far end is already talking
    // The longest path (loopback, buffers) is well under 1.5 s.
    const size_t end = std::max(s.far_c + far_len, s.near_c + near_len) + 3 * SECOND / 2;
    s.total = (end + FRAME - 1) / FRAME * FRAME;
    return s;
}

Samples lay_out(size_t total, const Samples &voice, std::initializer_list<size_t> starts)
{
    Samples out(total, 0);
    for (size_t at : starts)
        for (size_t i = 0; i < voice.size() && at + i < total; ++i)
            out[at + i] = voice[i];
    return out;
}

struct PaSimpleFree { void operator()(pa_simple *s) const { pa_simple_free(s); } };
using PaSimple = std::unique_ptr<pa_simple, PaSimpleFree>;

PaSimple open_stream(pa_stream_direction_t dir, const char *device, const char *name)
{
    const pa_sample_spec ss{PA_SAMPLE_S16LE, RATE, 1};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof(attr));
    // Small buffers, like a phone's: the played side three frames deep,
    // the recorded side handed over frame by frame.
    if (dir == PA_STREAM_PLAYBACK) {
        attr.tlength = 3 * FRAME * 2;
        attr.minreq = FRAME * 2;
    }
    else {
        attr.fragsize = FRAME * 2;
    }
    int err = 0;
    PaSimple s(pa_simple_new(nullptr, "norvo-echo-bench", dir, device, name, &ss, nullptr, &attr, &err));
    if (!s)
        std::fprintf(stderr, "Flux « %s » sur %s impossible : %s\n", name, device, pa_strerror(err));
    return s;
}

struct Recording {
    Samples mic;   // the raw microphone
    Samples out;   // what the canceller hands on
};

// Plays both talkers and records, one frame of each per tick; the blocking
// read of the microphone paces the loop at the server's clock.
std::optional<Recording> run(bool ours, const char *far_sink, const char *out_source, const Samples &far,
                             const Samples &near)
{
    PaSimple mic = open_stream(PA_STREAM_RECORD, "room.monitor", "microphone");
    PaSimple out = ours ? nullptr : open_stream(PA_STREAM_RECORD, out_source, "cleaned");
    PaSimple spk = open_stream(PA_STREAM_PLAYBACK, far_sink, "far end");
    PaSimple room = open_stream(PA_STREAM_PLAYBACK, "room", "near end");
    if (!mic || (!ours && !out) || !spk || !room)
        return std::nullopt;
    EchoCancellerPtr ec = ours ? echo_canceller_alloc() : nullptr;
    if (ours && !ec) {
        std::fprintf(stderr, "Annuleur d'écho indisponible\n");
        return std::nullopt;
    }
    Recording rec;
    rec.mic.resize(far.size());
    rec.out.resize(far.size());
    // A monitor source starts delivering a second or two after it is
    // opened, each at its own moment: once both have, whatever they
    // gathered meanwhile is dropped, so the two recordings start together
    // and the loop below never reads a backlog.
    int err = 0;
    int16_t first[FRAME];
    if (pa_simple_read(mic.get(), first, sizeof(first), &err) < 0
        || (!ours && pa_simple_read(out.get(), first, sizeof(first), &err) < 0)
        || pa_simple_flush(mic.get(), &err) < 0 || (!ours && pa_simple_flush(out.get(), &err) < 0)) {
        std::fprintf(stderr, "Lecture impossible : %s\n", pa_strerror(err));
        return std::nullopt;
    }
    for (size_t at = 0; at < far.size(); at += FRAME) {
        int16_t *m = &rec.mic[at], *o = &rec.out[at];
        if (pa_simple_read(mic.get(), m, FRAME * 2, &err) < 0
            || (!ours && pa_simple_read(out.get(), o, FRAME * 2, &err) < 0)) {
            std::fprintf(stderr, "Lecture impossible : %s\n", pa_strerror(err));
            return std::nullopt;
        }
        if (ours) {
            std::copy_n(m, FRAME, o);
            echo_canceller_process_capture(*ec, o);
            echo_canceller_process_render(*ec, &far[at]);
        }
        if (pa_simple_write(spk.get(), &far[at], FRAME * 2, &err) < 0
            || pa_simple_write(room.get(), &near[at], FRAME * 2, &err) < 0) {
            std::fprintf(stderr, "Écriture impossible : %s\n", pa_strerror(err));
            return std::nullopt;
        }
    }
    return rec;
}

// Sum of products of `sig` against `rec` from `at` on, over every `step`-th
// sample.
double dot(const Samples &rec, size_t at, const Samples &sig, size_t step)
{
    double sum = 0;
    const size_t n = std::min(sig.size(), rec.size() - std::min(rec.size(), at));
    for (size_t i = 0; i < n; i += step)
        sum += double(rec[at + i]) * sig[i];
    return sum;
}

// Where `sig` starts in `rec`, searched in [from, to): every 4th lag over
// every 4th sample first, then each lag around the best one.
size_t find_start(const Samples &rec, const Samples &sig, size_t from, size_t to)
{
    to = std::min(to, rec.size());
    size_t best = from;
    double best_v = -1e300;
    for (size_t lag = from; lag < to; lag += 4) {
        const double v = dot(rec, lag, sig, 4);
        if (v > best_v) {
            best_v = v;
            best = lag;
        }
    }
    const size_t lo = best > from + 8 ? best - 8 : from, hi = std::min(best + 8, to);
    best_v = -1e300;
    for (size_t lag = lo; lag < hi; ++lag) {
        const double v = dot(rec, lag, sig, 1);
        if (v > best_v) {
            best_v = v;
            best = lag;
        }
    }
    return best;
}

double level_db(const Samples &x, size_t from, size_t count)
{
    from = std::min(from, x.size());
    return power_db(x.data() + from, std::min(count, x.size() - from));
}

size_t minus(size_t a, size_t b) { return a > b ? a - b : 0; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "Usage : %s ours|reference FAR.wav NEAR.wav [SINK_FAR SOURCE_SORTIE]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode != "ours" && mode != "reference") {
        std::fprintf(stderr, "Mode inconnu : %s\n", argv[1]);
        return 2;
    }
    const bool ours = mode == "ours";
    const char *far_sink = argc == 6 ? argv[4] : ours ? "spk" : "ec_sink";
    const char *out_source = argc == 6 ? argv[5] : "ec_src";
    const std::optional<Samples> far_voice = read_wav(argv[2]), near_voice = read_wav(argv[3]);
    if (!far_voice || !near_voice)
        return 2;
    if (far_voice->size() < 4 * SECOND || near_voice->size() < SECOND) {
        std::fprintf(stderr, "Voix trop courtes : il faut au moins 4 s de voix lointaine et 1 s de voix locale\n");
        return 2;
    }
    const Schedule s = plan(far_voice->size(), near_voice->size());
    const Samples far = lay_out(s.total, *far_voice, {s.far_a, s.far_c});
    const Samples near = lay_out(s.total, *near_voice, {s.near_b, s.near_c});
    const std::optional<Recording> rec = run(ours, far_sink, out_source, far, near);
    if (!rec)
        return 1;

    // The recording starts when the microphone first delivers, which is not
    // exactly when the first frame is played: find each talker in it, from
    // 1 s early to 2 s late.
    auto search = [&](const Samples &in, const Samples &voice, size_t expected, size_t before, size_t after) {
        return find_start(in, voice, minus(expected, before), expected + after);
    };
    const size_t far_mic = search(rec->mic, *far_voice, s.far_a, SECOND, 2 * SECOND);
    const size_t near_mic = search(rec->mic, *near_voice, s.near_b, SECOND, 2 * SECOND);
    // The reference's cleaned source is a stream of its own, which starts
    // delivering up to a few seconds apart from the microphone's; the near
    // end, alone, passes both.
    const size_t near_out = ours ? near_mic : search(rec->out, *near_voice, near_mic, 4 * SECOND, 4 * SECOND);
    const long out_shift = long(near_out) - long(near_mic);
    auto out_at = [&](size_t mic_at) { return size_t(std::max(0L, long(mic_at) + out_shift)); };
    // Far end alone, from 2 s on to its last echo.
    const size_t erle_from = far_mic + 2 * SECOND, erle_len = far_voice->size() - 2 * SECOND;
    // A path that lost its way (no echo, or no near end) would give
    // figures over silence: refuse them.
    const double echo_level = level_db(rec->mic, erle_from, erle_len);
    const double near_level = level_db(rec->mic, near_mic, near_voice->size());
    if (echo_level < MIN_LEVEL_DB || near_level < MIN_LEVEL_DB) {
        std::fprintf(stderr, "Micro muet : écho %.1f dB, voix locale %.1f dB (chemin de la pièce rompu ?)\n",
                     echo_level, near_level);
        return 1;
    }
    const double erle = level_db(rec->mic, erle_from, erle_len) - level_db(rec->out, out_at(erle_from), erle_len);
    // The near end's own level, alone, against what is left of it while the
    // far end talks over it; the two phases are the same samples of one
    // stream, so the double-talk span lies a fixed distance after the first.
    const size_t near_len = near_voice->size();
    const double near_alone = level_db(rec->mic, near_mic, near_len);
    const size_t dt_mic = near_mic + (s.near_c - s.near_b);
    const double double_talk = level_db(rec->out, out_at(dt_mic), near_len) - near_alone;
    const double near_alone_change = level_db(rec->out, near_out, near_len) - near_alone;
    // Two delays: from a frame played to its echo in the microphone (what
    // our canceller faces; the lockstep loop makes indices comparable), and
    // the echo's lag behind the near end's direct path (the loopback and the
    // far end's sink, whatever the streams' start).
    const long path = (long(far_mic) - long(s.far_a)) * 1000 / RATE;
    const long loop = (long(far_mic) - long(near_mic) + long(s.near_b) - long(s.far_a)) * 1000 / RATE;
    std::printf("path_ms=%ld loop_ms=%ld erle_db=%.1f double_talk_db=%.1f near_alone_db=%.1f\n", path, loop, erle,
                double_talk, near_alone_change);
    return 0;
}
