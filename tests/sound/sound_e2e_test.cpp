// Ringtones and key tones played on the bench's PulseAudio server (default sink
// $NORVO_BENCH_PULSE_SINK, a null sink) and recorded from that sink's monitor.
// Run under tests/bench/with-bench.sh --no-peers.
//
// An idle null sink hands monitor data over late and in bursts, so one recorder
// runs for the whole program, the tests wait for 2.5 s of recording before
// judging, and they judge the recorded samples, never wall-clock positions.
#include "sound/ringtones.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace norvo {
namespace {

using Samples = std::vector<std::int16_t>;
using namespace std::chrono_literals;

constexpr std::size_t BLOCK = SOUND_RATE / 100;      // 10 ms
constexpr std::size_t SETTLE = SOUND_RATE * 5 / 2;   // 2.5 s
constexpr int LOUD = 1000;                           // a 10 ms block above this RMS holds sound
constexpr int QUIET = 50;

std::size_t samples_in(double seconds)
{
    return static_cast<std::size_t>(seconds * SOUND_RATE);
}

// Amplitude of the `hz` component: a sine of amplitude A gives about A.
double tone_amplitude(const Samples &s, double hz)
{
    double re = 0, im = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / SOUND_RATE;
        re += s[i] * std::cos(phase);
        im += s[i] * std::sin(phase);
    }
    return s.empty() ? 0 : 2 * std::hypot(re, im) / static_cast<double>(s.size());
}

double rms(const Samples &s, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// Runs of loud 10 ms blocks, as [first sample, end) pairs; runs closer than
// `gap` samples are one burst.
std::vector<std::pair<std::size_t, std::size_t>> bursts(const Samples &s, std::size_t gap)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t b = 0; b + BLOCK <= s.size(); b += BLOCK) {
        if (rms(s, b, b + BLOCK) < LOUD)
            continue;
        if (!found.empty() && b - found.back().second <= gap)
            found.back().second = b + BLOCK;
        else
            found.emplace_back(b, b + BLOCK);
    }
    return found;
}

Samples slice(const Samples &s, std::pair<std::size_t, std::size_t> range)
{
    return Samples(s.begin() + static_cast<std::ptrdiff_t>(range.first),
                   s.begin() + static_cast<std::ptrdiff_t>(range.second));
}

// Reads the speaker's monitor, 10 ms at a time, into one growing recording.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string &source)
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, SOUND_RATE, 1};
        pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 0, 0, 0, BLOCK * 2};
        int err = 0;
        pa_ = pa_simple_new(nullptr, "norvo-sound-test", PA_STREAM_RECORD, source.c_str(), "Enregistrement", &format,
                            nullptr, &attr, &err);
        if (!pa_) {
            error_ = pa_strerror(err);
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~MonitorRecorder()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        if (pa_)
            pa_simple_free(pa_);
    }
    const std::string &error() const { return error_; }

    std::size_t size()
    {
        const std::lock_guard lock(mutex_);
        return samples_.size();
    }
    Samples since(std::size_t mark)
    {
        const std::lock_guard lock(mutex_);
        return Samples(samples_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, samples_.size())),
                       samples_.end());
    }
    // Polls until `done(recording since mark)` holds; false after 20 s.
    template <class F>
    bool wait_until(std::size_t mark, F done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(since(mark)))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits until the recording holds `count` more samples after `mark`.
    bool wait_for_length(std::size_t mark, std::size_t count)
    {
        return wait_until(mark, [count](const Samples &s) { return s.size() >= count; });
    }

private:
    void run()
    {
        std::int16_t block[BLOCK];
        while (!done_) {
            int err = 0;
            if (pa_simple_read(pa_, block, sizeof(block), &err) < 0)
                return;
            const std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), block, block + BLOCK);
        }
    }

    pa_simple *pa_ = nullptr;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    Samples samples_;
};

class SoundOnBench : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *sink = std::getenv("NORVO_BENCH_PULSE_SINK");
        ASSERT_NE(sink, nullptr) << "run under tests/bench/with-bench.sh";
        recorder_ = new MonitorRecorder(std::string(sink) + ".monitor");
        ASSERT_EQ(recorder_->error(), "");
        ASSERT_TRUE(recorder_->wait_for_length(0, SETTLE)) << "the monitor records nothing";
    }
    static void TearDownTestSuite()
    {
        stop_ringtone();
        delete recorder_;
        recorder_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(recorder_, nullptr);
        ASSERT_EQ(recorder_->error(), "");
    }

    static MonitorRecorder *recorder_;
};
MonitorRecorder *SoundOnBench::recorder_ = nullptr;

constexpr double FULL = 0.45 * 32767;

TEST_F(SoundOnBench, LoopingRingtoneRepeatsUntilStopped)
{
    MonitorRecorder &rec = *recorder_;
    const std::size_t mark = rec.size();
    play_ringtone(RingtonePreset::UrgenceDistincte, 100, true);
    // 1.2 s of sound, then 1.4 s of silence, over and over: wait for the second round.
    const std::size_t gap = samples_in(0.5);
    ASSERT_TRUE(rec.wait_until(mark, [&](const Samples &s) { return bursts(s, gap).size() >= 2; }))
        << "bursts heard: " << bursts(rec.since(mark), gap).size();
    stop_ringtone();
    const std::size_t stopped = rec.size();
    ASSERT_TRUE(rec.wait_for_length(stopped, SETTLE));

    const Samples heard = rec.since(mark);
    const auto runs = bursts(heard, gap);
    ASSERT_GE(runs.size(), 2u);
    const Samples first = slice(heard, runs[0]);
    const double seconds = static_cast<double>(first.size()) / SOUND_RATE;
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 1.3);
    std::printf("ringtone: rounds %zu, first %.3f s, 783.99 Hz %.0f, 987.77 Hz %.0f, last 2 s RMS %.1f\n", runs.size(),
                seconds, tone_amplitude(first, 783.99), tone_amplitude(first, 987.77),
                rms(heard, heard.size() - samples_in(2.0), heard.size()));
    // Each pitch sounds half of the time.
    EXPECT_GT(tone_amplitude(first, 783.99), 0.35 * FULL);
    EXPECT_GT(tone_amplitude(first, 987.77), 0.35 * FULL);
    EXPECT_LT(tone_amplitude(first, 440), 0.05 * FULL);
    // Stopped: nothing in the last 2 s, where a running loop would have sounded.
    const std::size_t tail = heard.size() - samples_in(2.0);
    EXPECT_LT(rms(heard, tail, heard.size()), QUIET);
}

TEST_F(SoundOnBench, PreviewPlaysOnce)
{
    MonitorRecorder &rec = *recorder_;
    const std::size_t mark = rec.size();
    play_ringtone(RingtonePreset::BureauNordAm, 100, false);
    const std::size_t gap = samples_in(0.5);
    ASSERT_TRUE(rec.wait_until(mark, [&](const Samples &s) { return !bursts(s, gap).empty(); }));
    const std::size_t start = mark + bursts(rec.since(mark), gap)[0].first;
    // Past where a second round would begin, plus the settling margin.
    ASSERT_TRUE(rec.wait_for_length(start, samples_in(2.6) + SETTLE));

    const Samples heard = rec.since(mark);
    const auto runs = bursts(heard, gap);
    ASSERT_EQ(runs.size(), 1u);
    const Samples tone = slice(heard, runs[0]);
    std::printf("preview: rounds %zu, %.3f s, 440 Hz %.0f, 480 Hz %.0f\n", runs.size(),
                static_cast<double>(tone.size()) / SOUND_RATE, tone_amplitude(tone, 440), tone_amplitude(tone, 480));
    EXPECT_GT(tone.size(), samples_in(1.2));
    EXPECT_LT(tone.size(), samples_in(1.45));
    EXPECT_GT(tone_amplitude(tone, 440), 0.4 * FULL);
    EXPECT_GT(tone_amplitude(tone, 480), 0.4 * FULL);
    EXPECT_LT(tone_amplitude(tone, 523.25), 0.05 * FULL);
}

TEST_F(SoundOnBench, KeyToneSoundsItsPairFor150ms)
{
    MonitorRecorder &rec = *recorder_;
    const std::size_t mark = rec.size();
    play_dtmf('5');
    ASSERT_TRUE(rec.wait_until(mark, [&](const Samples &s) {
        const auto runs = bursts(s, 0);
        return !runs.empty() && s.size() >= runs.back().second + SETTLE;
    }));

    const Samples heard = rec.since(mark);
    const auto runs = bursts(heard, samples_in(0.5));
    ASSERT_EQ(runs.size(), 1u);
    const Samples tone = slice(heard, runs[0]);
    std::printf("key 5: %.3f s, 770 Hz %.0f, 1336 Hz %.0f, 697 Hz %.0f, 1209 Hz %.0f\n",
                static_cast<double>(tone.size()) / SOUND_RATE, tone_amplitude(tone, 770), tone_amplitude(tone, 1336),
                tone_amplitude(tone, 697), tone_amplitude(tone, 1209));
    // The first few milliseconds of a stream may not reach the monitor; 150 ms
    // of sound touch at most 16 blocks of 10 ms.
    EXPECT_GE(tone.size(), samples_in(0.11));
    EXPECT_LE(tone.size(), samples_in(0.16));
    const double each = 0.5 * 0.35 * 32767;
    EXPECT_GT(tone_amplitude(tone, 770), 0.7 * each);
    EXPECT_GT(tone_amplitude(tone, 1336), 0.7 * each);
    for (const double other : {697.0, 852.0, 941.0, 1209.0, 1477.0})
        EXPECT_LT(tone_amplitude(tone, other), 0.1 * each) << other << " Hz";
}

}  // namespace
}  // namespace norvo
