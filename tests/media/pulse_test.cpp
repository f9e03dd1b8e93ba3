// The local audio on a private sound server (PulseAudio or PipeWire): device list, the capture
// clock, the focused call, mute, hold and the mix-minus conference.
#include "audio_pulse.h"
#include "media.h"
#include "media_support.h"
#include "pulse_call.h"
#include "pulse_control.h"
#include "vorovedu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using DeviceList = std::vector<std::pair<std::string, std::string>>;

DeviceList list_devices(int capture, int &count)
{
    DeviceList out;
    count = norvo_audio_list_devices(capture, [](const char *id, const char *name, void *user) {
        static_cast<DeviceList *>(user)->emplace_back(id, name);
    }, &out);
    return out;
}

class PulseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pulse_ = new PrivatePulse; }
    static void TearDownTestSuite()
    {
        delete pulse_;
        pulse_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(pulse_->ready()) << "pulseaudio did not start, see " << pulse_->log();
        ensure_libre();
        sa_set_str(&local_, "127.0.0.1", 0);
    }
    void TearDown() override
    {
        media_close();
        media_set_audio_processing(true);
    }

    static PrivatePulse *pulse_;
    struct sa local_ {};
};
PrivatePulse *PulseTest::pulse_ = nullptr;

// Packets the peer received per second while talk() ran for `seconds`.
double packet_rate(PeerCall &call, double seconds, const std::function<void()> &midway = {})
{
    const size_t before = call.peer.packets.size();
    const double t0 = steady_seconds();
    talk({&call}, seconds / 2);
    if (midway)
        midway();
    talk({&call}, seconds / 2);
    return double(call.peer.packets.size() - before) / (steady_seconds() - t0);
}

// A capture device "burst" whose 440 Hz tone arrives two seconds at a time.
// PulseAudio's sine source does that itself. pipewire-pulse has no sine
// source: its pipe source is fed from a FIFO in bursts, which PipeWire's graph
// clock then hands over at its own steady pace.
class BurstySource {
public:
    BurstySource()
    {
        if (test_sound_server() == SoundServerKind::PulseAudio) {
            module_ = pactl("load-module module-sine-source source_name=burst rate=16000 frequency=440");
            return;
        }
        char tmpl[] = "/tmp/norvo-burst-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        const std::string fifo = dir_ + "/fifo";
        module_ = pactl("load-module module-pipe-source source_name=burst rate=16000 channels=1"
                        " format=s16le file=" + fifo);
        if (module_.empty())
            return;
        writer_ = std::thread([this, fifo] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            std::vector<int16_t> pcm(2 * 16000);
            for (size_t sent = 0; fd >= 0 && !stop_; sent += pcm.size()) {
                // As loud as the sine source; written a little ahead of the
                // graph (the full FIFO then holds the writer), so it never starves.
                fill_tone(pcm.data(), pcm.size(), 440, 16000, sent);
                if (write(fd, pcm.data(), pcm.size() * sizeof(int16_t)) < 0)
                    break;
                for (int i = 0; i < 38 && !stop_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (fd >= 0)
                close(fd);
        });
    }
    ~BurstySource()
    {
        stop_ = true;
        if (!module_.empty())
            pactl("unload-module " + module_);
        if (writer_.joinable())
            writer_.join();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    bool loaded() const { return !module_.empty(); }

private:
    std::string module_, dir_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

}  // namespace

TEST_F(PulseTest, ListsSinksAndSourcesWithoutMonitors)
{
    int count = 0;
    const DeviceList sinks = list_devices(0, count);
    EXPECT_EQ(count, int(sinks.size()));
    EXPECT_NE(std::find(sinks.begin(), sinks.end(), std::pair<std::string, std::string>("spk", "Test_Speaker")),
              sinks.end());
    const DeviceList sources = list_devices(1, count);
    EXPECT_EQ(count, int(sources.size()));
    EXPECT_NE(std::find(sources.begin(), sources.end(), std::pair<std::string, std::string>("mic", "Test_Mic")),
              sources.end());
    for (const auto &[id, name] : sources)
        EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;

    const std::string server = getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/norvo/native", 1);
    EXPECT_EQ(norvo_audio_list_devices(0, nullptr, nullptr), -1);
    setenv("PULSE_SERVER", server.c_str(), 1);
}

TEST_F(PulseTest, FocusedCallHearsMicAndPlaysPeerMuteAndHold)
{
    TonePlayer mic("line", 440, 8000);   // the microphone says 440 Hz
    // A steady tone is exactly what noise suppression takes away: the device
    // path is judged without the echo and noise processing (tested on its own).
    media_set_audio_processing(false);
    media_set_devices("spk", "line.monitor");
    std::vector<std::string> failed;
    ASSERT_EQ(media_init([](const char *name, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(name);
    }, &failed), 0);
    EXPECT_TRUE(failed.empty()) << failed.front();

    PeerCall call(local_, 1000);
    media_set_focus(call.ms.get());
    EXPECT_TRUE(audio_pulse_is_open());
    std::vector<int16_t> speaker;
    talk({&call}, 5.0, &speaker);
    const auto heard = tail(call.peer.heard, 1.0), played = tail(speaker, 1.0);
    // Judged by the tone's strength, not by counting zero crossings: on a loaded
    // machine the null devices deliver in bursts, and a gap shifts a crossing count.
    EXPECT_GT(tone_amplitude(heard, 440), 2000);
    EXPECT_GT(tone_amplitude(heard, 440), 4 * tone_amplitude(heard, 1000));
    EXPECT_GT(tone_amplitude(played, 1000), 4000);
    EXPECT_LT(tone_amplitude(played, 440), 200);        // no echo of the microphone

    media_set_mute(true);
    talk({&call}, 1.0);
    EXPECT_LT(rms(tail(call.peer.heard, 0.5)), 100);
    media_set_mute(false);

    media_set_hold(*call.ms, true);
    EXPECT_FALSE(audio_pulse_is_open());               // nothing mixed: devices closed
    const size_t packets = call.peer.packets.size();
    talk({&call}, 1.0);
    EXPECT_GT(call.peer.packets.size(), packets + 30); // the fallback clock keeps RTP going
    EXPECT_LT(rms(tail(call.peer.heard, 0.5)), 100);   // with silence
}

TEST_F(PulseTest, UnknownPlaybackDeviceFallsBackToTheDefault)
{
    media_set_devices("gone-sink", "gone-source");   // the default sink is "spk"
    ASSERT_EQ(media_init(nullptr, nullptr), 0);
    PeerCall call(local_, 1000);
    media_set_focus(call.ms.get());
    std::vector<int16_t> speaker;
    talk({&call}, 4.5, &speaker);
    EXPECT_GT(tone_amplitude(tail(speaker, 1.0), 1000), 4000);
}

TEST_F(PulseTest, ConferenceMixesEveryoneButOneself)
{
    TonePlayer mic("line", 440, 8000);
    media_set_devices("spk", "line.monitor");
    ASSERT_EQ(media_init(nullptr, nullptr), 0);
    PeerCall a(local_, 1000), b(local_, 3000);
    media_set_conference(*a.ms, true);
    media_set_conference(*b.ms, true);
    std::vector<int16_t> speaker;
    talk({&a, &b}, 5.0, &speaker);

    const auto heard_a = tail(a.peer.heard, 1.0), heard_b = tail(b.peer.heard, 1.0);
    const auto played = tail(speaker, 1.0);
    EXPECT_GT(tone_amplitude(heard_a, 440), 1000);
    EXPECT_GT(tone_amplitude(heard_a, 3000), 4000);
    EXPECT_LT(tone_amplitude(heard_a, 1000), 200);     // a does not hear itself
    EXPECT_GT(tone_amplitude(heard_b, 440), 1000);
    EXPECT_GT(tone_amplitude(heard_b, 1000), 4000);
    EXPECT_LT(tone_amplitude(heard_b, 3000), 200);
    EXPECT_GT(tone_amplitude(played, 1000), 3000);
    EXPECT_GT(tone_amplitude(played, 3000), 3000);
    EXPECT_LT(tone_amplitude(played, 440), 200);

    media_set_hold(*b.ms, true);                       // b leaves the mix
    talk({&a, &b}, 1.5);
    const auto held_a = tail(a.peer.heard, 0.5), held_b = tail(b.peer.heard, 0.5);
    EXPECT_GT(tone_amplitude(held_a, 440), 1000);
    EXPECT_LT(tone_amplitude(held_a, 3000), 200);
    EXPECT_LT(rms(held_b), 100);
}

// A capture device fed two seconds at a time: the call still sends one packet
// per 20 ms, and the device's tone goes through. A stalled device (suspended
// for a while) gives silence, not fewer packets.
TEST_F(PulseTest, BurstyOrStalledCaptureKeepsFiftyPacketsPerSecond)
{
    const BurstySource burst;
    ASSERT_TRUE(burst.loaded());
    media_set_devices("spk", "burst");
    ASSERT_EQ(media_init(nullptr, nullptr), 0);
    PeerCall call(local_, 1000);
    media_set_focus(call.ms.get());
    talk({&call}, 4.5);   // the device's first bursts, the cushion settles

    // Judged over 10 s: within 1 % of 50 per second, plus a packet for the
    // window's edges (the count and the clock are read on one thread).
    const double rate = packet_rate(call, 10.0);
    EXPECT_NEAR(rate, 50.0, 0.6) << "packets per second with a bursty capture device";
    const auto heard = tail(call.peer.heard, 4.0);
    EXPECT_GT(tone_amplitude(heard, 440), 2000);

    const double stalled = packet_rate(call, 10.0, [&call] {
        EXPECT_EQ(std::system("pactl suspend-source burst 1"), 0);
        talk({&call}, 2.0);
        EXPECT_EQ(std::system("pactl suspend-source burst 0"), 0);
    });
    EXPECT_NEAR(stalled, 50.0, 0.6) << "packets per second across a stalled capture device";
}
