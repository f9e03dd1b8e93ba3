/*
 * Plays a media stream in real time while a sender feeds it, then works out from the recorded
 * samples what was heard and when. play_through drives both ends from one loop and leaves the
 * samples and tick times in the recorder's PlayedAudio. played_frames turns that into one frame
 * index per tick, which read_playout and first_tick_playing take as input, so it has to run before
 * them. silent_gaps needs only the samples.
 */
#include "playout_probe.h"

#include "media_stream.h"

#include <algorithm>
#include <cmath>

namespace {

// A tick names a frame when one pitch clearly stands out: at least a quarter
// of the sent level, and twice any other pitch (a frame played across two
// ticks gives one of its two pitches, a concealed tick the pitch it repeats).
std::optional<uint32_t> pitch_class(const int16_t *pcm, size_t n)
{
    const std::vector<int16_t> frame(pcm, pcm + n);
    double best = 0, second = 0;
    uint32_t cls = 0;
    for (uint32_t c = 0; c < PITCH_COUNT; ++c) {
        const double a = tone_amplitude(frame, frame_pitch(c));
        if (a > best) {
            // The old best becomes the runner-up, so second holds the next strongest pitch
            // whatever order they come in.
            second = best;
            best = a;
            cls = c;
        }
        else if (a > second) {
            second = a;
        }
    }
    // Silence fails the first test. A tick with pitches at 5000 and 3000 fails the second, as 5000
    // is below 6000.
    if (best < 2000 || best < 2 * second)
        return std::nullopt;
    return cls;
}

}  // namespace

void PlayoutRecorder::start()
{
    out.tick_samples = FRAME_SAMPLES / 2;
    schedule_.start(monotonic_ms());
}

void PlayoutRecorder::poll()
{
    const uint64_t now = monotonic_ms();
    // After a late call several frames may be due; they are all pulled here and share the same
    // time stamp.
    for (uint64_t due = schedule_.take_due(now); due > 0; --due) {
        int16_t pcm[FRAME_SAMPLES];
        stream_receive_frame(ms_, pcm);
        out.heard.insert(out.heard.end(), pcm, pcm + FRAME_SAMPLES);
        out.tick_ms.push_back(now);
        out.tick_ms.push_back(now + 10);
    }
}

bool play_through(ImpairedSender &sender, PlayoutRecorder &rec, size_t extra_frames,
                  uint64_t timeout_ms)
{
    // The sender starts first because played_frames subtracts its start time from each tick time
    // in unsigned arithmetic.
    sender.start();
    rec.start();
    // SIZE_MAX means the sender is still busy; the end is fixed once, when it is done, so that it
    // does not move with each new frame.
    size_t end = SIZE_MAX;
    return run_loop(timeout_ms, 1, [&] {
        rec.poll();
        if (end == SIZE_MAX && sender.done())
            end = rec.frames() + extra_frames;
        return rec.frames() >= end;
    });
}

std::vector<int64_t> played_frames(const PlayedAudio &rec, const ImpairedSender &sender)
{
    const std::vector<SentFrame> &frames = sender.frames();
    std::vector<int64_t> out(rec.ticks(), -1);
    for (size_t t = 0; t < rec.ticks(); ++t) {
        const auto cls = pitch_class(&rec.heard[t * rec.tick_samples], rec.tick_samples);
        if (!cls)
            continue;
        // The most recent frame of that pitch already due: playing comes after
        // sending, and the pitches repeat every 640 ms, longer than any delay here.
        const uint64_t elapsed = rec.tick_ms[t] - sender.start_ms();
        int64_t index = int64_t(elapsed / 20);
        const int64_t n = PITCH_COUNT;
        // Steps back to the nearest index with this pitch; the added n keeps the remainder from
        // going negative. With 32 pitches, index 65 and pitch 30 give 35 % 32 = 3, so frame 62.
        // Index 5 with pitch 30 gives -2, and the tick stays -1.
        index -= ((index - int64_t(*cls)) % n + n) % n;
        if (index >= 0 && size_t(index) < frames.size())
            out[t] = index;
    }
    return out;
}

PlayoutReading read_playout(const PlayedAudio &rec, const ImpairedSender &sender,
                            const std::vector<int64_t> &played, uint32_t from, uint32_t to)
{
    const std::vector<SentFrame> &frames = sender.frames();
    to = std::min<uint32_t>(to, uint32_t(frames.size()));
    // A frame can fill two ticks or be repeated by concealment; only its first tick counts for the
    // delay. The indices in played must come from this same sender, as they are used unchecked.
    std::vector<size_t> first_tick(frames.size(), SIZE_MAX);
    for (size_t t = 0; t < played.size(); ++t) {
        if (played[t] >= 0 && first_tick[size_t(played[t])] == SIZE_MAX)
            first_tick[size_t(played[t])] = t;
    }
    PlayoutReading r;
    std::vector<double> delays;
    for (uint32_t i = from; i < to; ++i) {
        if (frames[i].lost)
            continue;
        ++r.delivered;
        if (first_tick[i] == SIZE_MAX) {
            ++r.unplayed;
            continue;
        }
        delays.push_back(double(rec.tick_ms[first_tick[i]] - frames[i].due_ms));
    }
    if (!delays.empty()) {
        // Partial sorting is enough for the median; with an even count this takes the upper of the
        // two middle values.
        std::nth_element(delays.begin(), delays.begin() + std::ptrdiff_t(delays.size() / 2), delays.end());
        r.median_delay_ms = delays[delays.size() / 2];
    }
    return r;
}

std::vector<double> silent_gaps(const PlayedAudio &rec, size_t from_tick, size_t to_tick,
                                double min_ms)
{
    // In blocks of 5 ms: a block is silent below a tenth of the sent level.
    constexpr size_t BLOCK = MIX_RATE / 200;
    const size_t begin = from_tick * rec.tick_samples;
    const size_t end = std::min(to_tick, rec.ticks()) * rec.tick_samples;
    std::vector<double> gaps;
    bool heard = false;
    size_t quiet = 0;
    for (size_t b = begin; b + BLOCK <= end; b += BLOCK) {
        const std::vector<int16_t> block(rec.heard.begin() + std::ptrdiff_t(b),
                                         rec.heard.begin() + std::ptrdiff_t(b + BLOCK));
        if (rms(block) < 8000 / std::sqrt(2.0) / 10) {
            // Adds 0 until something has been heard, so leading silence is no gap.
            quiet += heard;
            continue;
        }
        if (double(quiet) * 5.0 >= min_ms)
            gaps.push_back(double(quiet) * 5.0);
        heard = true;
        quiet = 0;
    }
    // A silence that runs to the end of the range has no loud block to close it, so it is recorded
    // here.
    if (double(quiet) * 5.0 >= min_ms)
        gaps.push_back(double(quiet) * 5.0);
    return gaps;
}

size_t first_tick_playing(const std::vector<int64_t> &played, uint32_t index)
{
    // Ticks without a pitch hold -1 and never match. Accepting later frames gives an answer even
    // when this one was lost.
    for (size_t t = 0; t < played.size(); ++t) {
        if (played[t] >= int64_t(index))
            return t;
    }
    return played.size();
}
