// The local audio when the sound server comes and goes: a restart or crash
// mid-call, no server at engine start, a device unplugged mid-call, and what
// our streams tell the server about themselves.
#include "audio_pulse.h"
#include "media.h"
#include "media_support.h"
#include "pulse_call.h"
#include "pulse_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *const LOST_STATUS = "Serveur de son injoignable : l'appel continue sans son";

// What the local audio reported, in order.
struct News {
    std::vector<std::string> logs, statuses;
    size_t count_log(const std::string &text) const { return size_t(std::count(logs.begin(), logs.end(), text)); }
};

void on_news(bool log, const char *text, void *arg)
{
    auto *n = static_cast<News *>(arg);
    (log ? n->logs : n->statuses).push_back(text);
}

class PulseRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_libre();
        sa_set_str(&local_, "127.0.0.1", 0);
        media_set_audio_report(on_news, &news_);
        media_set_devices("spk", "mic");
    }
    void TearDown() override
    {
        media_close();
        media_set_audio_report(nullptr, nullptr);
    }
    // Runs the loop (the call talking) until the playback and the capture
    // streams have become ready that many times in all; false after `timeout_ms`.
    bool wait_streams(PeerCall &call, uint64_t speaker, uint64_t capture, uint64_t timeout_ms)
    {
        return run_loop(timeout_ms, 10, [&] {
            call.send_tick();
            const AudioPulseStats s = audio_pulse_stats();
            return s.speaker_starts >= speaker && s.capture_starts >= capture;
        });
    }
    bool wait_streams(PeerCall &call, uint64_t starts, uint64_t timeout_ms)
    {
        return wait_streams(call, starts, starts, timeout_ms);
    }
    double tone_on_speaker(PeerCall &call, double seconds)
    {
        std::vector<int16_t> speaker;
        talk({&call}, seconds, &speaker);
        return tone_amplitude(tail(speaker, 1.0), call.freq);
    }

    RestartablePulse pulse_;
    News news_;
    struct sa local_ {};
};

}  // namespace

// The call goes on through the outage; the streams come back within 2 s of the
// server, the outage is logged once and the call says it has no sound meanwhile.
// On PipeWire the front (pipewire-pulse) is restarted, then crashes, and then
// PipeWire restarts as a whole, its session manager with it.
TEST_F(PulseRecoveryTest, ServerRestartOrCrashMidCallResumesTheStreams)
{
    ASSERT_TRUE(pulse_.start()) << pulse_.log();
    ASSERT_EQ(media_init(nullptr, nullptr), 0);
    PeerCall call(local_, 1000);
    media_set_focus(call.ms.get());
    ASSERT_TRUE(wait_streams(call, 1, 3000));
    EXPECT_GT(tone_on_speaker(call, 3.0), 4000);

    enum class Outage { Restart, Crash, WholeServer };
    std::vector<Outage> outages{Outage::Restart, Outage::Crash};
    if (pulse_.kind() == SoundServerKind::PipeWire)
        outages.push_back(Outage::WholeServer);
    for (const Outage outage : outages) {
        const char *what = outage == Outage::Restart ? "restart" : outage == Outage::Crash ? "crash" : "whole server";
        SCOPED_TRACE(what);
        const uint64_t starts = audio_pulse_stats().speaker_starts + 1;
        const size_t statuses = news_.statuses.size();
        if (outage == Outage::WholeServer)
            pulse_.stop_all();
        else
            pulse_.stop(outage == Outage::Crash);
        const size_t sent = call.peer.packets.size();
        talk({&call}, 1.0);
        EXPECT_GT(call.peer.packets.size(), sent + 40);   // RTP goes on without the server
        ASSERT_GT(news_.statuses.size(), statuses);
        EXPECT_EQ(news_.statuses.back(), LOST_STATUS);

        ASSERT_TRUE(pulse_.start()) << pulse_.log();
        const double up = steady_seconds();
        EXPECT_TRUE(wait_streams(call, starts, 2000)) << "streams not back within 2 s";
        std::printf("%s, %s: streams back %.0f ms after the server\n", sound_server_name(pulse_.kind()), what,
                    1000 * (steady_seconds() - up));
        EXPECT_GT(tone_on_speaker(call, 3.0), 4000);
        EXPECT_EQ(news_.statuses.back(), "");
    }
    EXPECT_EQ(news_.count_log("Serveur de son perdu : reconnexion…"), outages.size());
    EXPECT_EQ(news_.count_log("Serveur de son retrouvé"), outages.size());
    EXPECT_EQ(news_.logs.size(), 2 * outages.size());
}

TEST_F(PulseRecoveryTest, ServerMissingAtStartIsUsedOnceItRuns)
{
    std::vector<std::string> failed;
    ASSERT_EQ(media_init([](const char *name, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(name);
    }, &failed), 0);
    EXPECT_EQ(failed, std::vector<std::string>{"pulse"});
    PeerCall call(local_, 1000);
    media_set_focus(call.ms.get());
    talk({&call}, 0.5);
    ASSERT_FALSE(news_.statuses.empty());
    EXPECT_EQ(news_.statuses.back(), LOST_STATUS);

    ASSERT_TRUE(pulse_.start()) << pulse_.log();
    EXPECT_TRUE(wait_streams(call, 1, 2000)) << "streams not up within 2 s of the server";
    EXPECT_GT(tone_on_speaker(call, 3.0), 4000);
    EXPECT_EQ(news_.statuses.back(), "");
    EXPECT_EQ(news_.logs, std::vector<std::string>{"Serveur de son retrouvé"});
}

// A chosen sink unplugged mid-call: the call moves to the default sink within
// 2 s and stays there when the device comes back; the next call uses it again.
TEST_F(PulseRecoveryTest, UnpluggedDeviceFallsBackToTheDefaultUntilTheNextCall)
{
    ASSERT_TRUE(pulse_.start()) << pulse_.log();
    const auto load_usb = [] {
        std::string index = pactl("load-module module-null-sink sink_name=usb sink_properties=device.description=USB");
        return index.substr(0, index.find('\n'));
    };
    std::string module = load_usb();
    ASSERT_FALSE(module.empty());
    media_set_devices("usb", "mic");
    ASSERT_EQ(media_init(nullptr, nullptr), 0);
    const auto playing_on = [] {
        const auto s = find_stream("sink-inputs", "Appel");
        return s.is_null() ? std::string() : device_name("sinks", s.value("sink", -1));
    };
    {
        PeerCall call(local_, 1000);
        media_set_focus(call.ms.get());
        ASSERT_TRUE(wait_streams(call, 1, 3000));
        EXPECT_EQ(playing_on(), "usb");

        ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
        // The server may move the stream itself, or end it and leave the
        // fallback to us: either way, within 2 s.
        EXPECT_TRUE(run_loop(2000, 20, [&] {
            call.send_tick();
            return playing_on() == "spk";
        })) << "no fallback within 2 s";
        EXPECT_GT(tone_on_speaker(call, 3.0), 4000);

        module = load_usb();
        ASSERT_FALSE(module.empty());
        talk({&call}, 1.0);
        EXPECT_EQ(playing_on(), "spk");   // not moved back mid-call
    }
    PeerCall next(local_, 1000);
    media_set_focus(next.ms.get());
    ASSERT_TRUE(run_loop(3000, 20, [&] {
        next.send_tick();
        return playing_on() == "usb";
    }));
    // The call had a device all along.
    EXPECT_TRUE(std::all_of(news_.statuses.begin(), news_.statuses.end(),
                            [](const std::string &s) { return s.empty(); }));
}

// Call streams are phone audio from "Norvo Télécom"; while our own echo
// canceller runs they ask the server to add none of its own.
TEST_F(PulseRecoveryTest, CallStreamsCarryPhoneRoleAndEchoCancellerChoice)
{
    ASSERT_TRUE(pulse_.start()) << pulse_.log();
    ASSERT_EQ(media_init(nullptr, nullptr), 0);
    PeerCall call(local_, 1000);
    media_set_focus(call.ms.get());
    ASSERT_TRUE(wait_streams(call, 1, 3000));
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own canceller" : "no own canceller");
        audio_pulse_set_own_echo_canceller(own);
        // The streams are made anew; a loaded PipeWire can take a few seconds.
        ASSERT_TRUE(wait_streams(call, own ? 1 : 2, 8000));
        for (const auto &[what, name] : {std::pair{"sink-inputs", "Appel"}, {"source-outputs", "Microphone"}}) {
            const auto s = find_stream(what, name);
            ASSERT_FALSE(s.is_null()) << what;
            const auto &props = s["properties"];
            EXPECT_EQ(props.value("media.role", ""), "phone") << what;
            EXPECT_EQ(props.value("application.icon_name", ""), "norvo-telecom") << what;
            EXPECT_EQ(props.value("filter.suppress", ""), own ? "echo-cancel" : "") << what;
        }
        EXPECT_NE(pactl("list sink-inputs").find("application.name = \"Norvo Télécom\""), std::string::npos);
    }
    audio_pulse_set_own_echo_canceller(true);
}
