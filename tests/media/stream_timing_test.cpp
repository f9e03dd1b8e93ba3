// The timing of the RTP we send: timestamps that follow real time through
// ticks in which nothing was sent or that the media clock skipped, the marker
// bit where a talkspurt starts, and a call that a wall-clock step neither
// stalls nor ends (the process's wall clock moved by libfaketime).
#include "media.h"
#include "media_clock.h"
#include "media_stream.h"
#include "media_support.h"
#include "mono_timer.h"
#include "monotonic.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

MediaParams params(const struct sa &dst, std::string_view key, MediaDir dir = MediaDir::SendRecv)
{
    MediaParams p;
    p.codec = "PCMU";
    p.pt = 0;
    p.remote_rtp = &dst;
    p.remote_key = key;
    p.dir = dir;
    return p;
}

struct sa rtp_address(const MediaStream &ms)
{
    struct sa a;
    sa_set_str(&a, "127.0.0.1", media_rtp_port(ms));
    return a;
}

// The libre loop, calling step() every period_ms of the monotonic clock until
// it returns true or timeout_ms pass (the shared run_loop paces itself on
// libre timers, which follow the wall clock).
struct MonotonicRun {
    const std::function<bool()> &step;
    uint64_t period, deadline;
    bool finished = false;
    MonoTimer timer;

    static void on_tick(void *arg)
    {
        auto *r = static_cast<MonotonicRun *>(arg);
        if (r->step()) {
            r->finished = true;
            re_cancel();
        }
        else if (monotonic_ms() >= r->deadline) {
            re_cancel();
        }
        else {
            mono_timer_start(r->timer, r->period, on_tick, r);
        }
    }
};

bool run_monotonic(uint64_t timeout_ms, uint64_t period_ms, const std::function<bool()> &step)
{
    MonotonicRun run{step, period_ms, monotonic_ms() + timeout_ms, false, {}};
    EXPECT_EQ(mono_timer_start(run.timer, period_ms, MonotonicRun::on_tick, &run), 0);
    re_main(nullptr);
    return run.finished;
}

struct FailSeen {
    int count = 0;
    std::string reason;
};

void on_fail(int, const char *reason, void *arg)
{
    auto *seen = static_cast<FailSeen *>(arg);
    ++seen->count;
    seen->reason = reason;
}

}  // namespace

TEST(MonoTimer, FiresOnceAfterItsDelayAndNotWhenCancelled)
{
    ensure_libre();
    MonoTimer fired_timer, cancelled_timer;
    int fired = 0, cancelled = 0;
    const uint64_t start = monotonic_ms();
    uint64_t fired_at = 0;
    ASSERT_EQ(mono_timer_start(fired_timer, 50, [](void *arg) { ++*static_cast<int *>(arg); }, &fired), 0);
    ASSERT_EQ(mono_timer_start(cancelled_timer, 30, [](void *arg) { ++*static_cast<int *>(arg); },
                               &cancelled), 0);
    mono_timer_cancel(cancelled_timer);
    EXPECT_FALSE(mono_timer_running(cancelled_timer));
    EXPECT_TRUE(mono_timer_running(fired_timer));
    run_monotonic(2000, 5, [&] {
        if (fired && !fired_at)
            fired_at = monotonic_ms();
        return fired_at && monotonic_ms() - start >= 200;
    });
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_GE(fired_at - start, 50u);
    EXPECT_FALSE(mono_timer_running(fired_timer));
}

// Five frames, something that stops sending for 25 ticks or not, five frames:
// what the far end sees.
TEST(StreamTiming, RtpClockFollowsRealTimeThroughTicksNotSent)
{
    ensure_libre();
    struct sa local;
    sa_set_str(&local, "127.0.0.1", 0);
    constexpr uint32_t GAP_TICKS = 25;
    const struct {
        const char *name;
        std::function<void(MediaStream &, const struct sa &, const std::string &)> gap;
        bool sends_during_gap;
    } cases[] = {
        {"held by the peer", [](MediaStream &ms, const struct sa &dst, const std::string &key) {
             ASSERT_EQ(media_update(ms, params(dst, key, MediaDir::RecvOnly)), 0);
             for (uint32_t i = 0; i < GAP_TICKS; ++i)
                 stream_send_frame(ms, nullptr);
             ASSERT_EQ(media_update(ms, params(dst, key)), 0);
         }, false},
        {"inactive", [](MediaStream &ms, const struct sa &dst, const std::string &key) {
             ASSERT_EQ(media_update(ms, params(dst, key, MediaDir::Inactive)), 0);
             for (uint32_t i = 0; i < GAP_TICKS; ++i)
                 stream_send_frame(ms, nullptr);
             ASSERT_EQ(media_update(ms, params(dst, key)), 0);
         }, false},
        {"ticks skipped by the clock", [](MediaStream &ms, const struct sa &, const std::string &) {
             stream_skip_ticks(ms, GAP_TICKS);
         }, false},
        // Our own hold answered recvonly: encoded silence keeps flowing, one stream.
        {"held here, still sending", [](MediaStream &ms, const struct sa &dst, const std::string &key) {
             media_set_hold(ms, true);
             ASSERT_EQ(media_update(ms, params(dst, key, MediaDir::SendOnly)), 0);
             for (uint32_t i = 0; i < GAP_TICKS; ++i)
                 stream_send_frame(ms, nullptr);
             media_set_hold(ms, false);
             ASSERT_EQ(media_update(ms, params(dst, key)), 0);
         }, true},
    };
    for (const auto &c : cases) {
        MediaStreamPtr ms;
        ASSERT_EQ(media_alloc(ms, &local, nullptr, nullptr), 0);
        SrtpPeer peer(CodecKind::PCMU, 0);
        peer.set_sender_key(std::string(media_local_key(*ms)));
        ASSERT_EQ(media_update(*ms, params(peer.address(), peer.key_b64())), 0);
        for (int i = 0; i < 5; ++i)
            stream_send_frame(*ms, nullptr);
        c.gap(*ms, peer.address(), peer.key_b64());
        for (int i = 0; i < 5; ++i)
            stream_send_frame(*ms, nullptr);
        const size_t expected = c.sends_during_gap ? 10 + GAP_TICKS : 10;
        run_loop(2000, 2, [&] { return peer.packets.size() >= expected; });
        ASSERT_EQ(peer.packets.size(), expected) << c.name;

        const auto &p = peer.packets;
        EXPECT_TRUE(p[0].marker) << c.name << ": the stream's first packet";
        for (size_t i = 1; i < p.size(); ++i) {
            const bool after_gap = !c.sends_during_gap && i == 5;
            EXPECT_EQ(uint16_t(p[i].seq - p[i - 1].seq), 1) << c.name << " packet " << i;
            EXPECT_EQ(p[i].ts - p[i - 1].ts, after_gap ? (GAP_TICKS + 1) * RTP_TS_STEP : RTP_TS_STEP)
                << c.name << " packet " << i;
            EXPECT_EQ(p[i].marker, after_gap) << c.name << " packet " << i;
        }
    }
}

namespace {

// A call on the real media clock without an audio server: a stream toward an
// SRTP far end that answers every 20 ms, established, with short timeouts so
// that a watchdog misled by the clock would end it within the test.
class ClockedCall {
public:
    ClockedCall()
    {
        ensure_libre();
        setenv("PULSE_SERVER", "unix:/nonexistent/norvo/native", 1);
        EXPECT_EQ(media_init(nullptr, nullptr), 0);
        unsetenv("PULSE_SERVER");
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        EXPECT_EQ(media_alloc(ms, &local, on_fail, &fail), 0);
        peer.set_sender_key(std::string(media_local_key(*ms)));
        EXPECT_EQ(media_update(*ms, params(peer.address(), peer.key_b64())), 0);
        media_set_established(*ms, true);
        stream_set_timeouts(*ms, 1000, 1000);
        media_set_focus(ms.get());
        to_stream = rtp_address(*ms);
    }
    ~ClockedCall()
    {
        ms.reset();
        media_close();
    }

    // Runs the call for `ms_run` of real time, the far end sending one frame
    // each 20 ms; `during()` is called on every 10 ms step.
    void run_for(uint64_t ms_run, const std::function<void()> &during = [] {})
    {
        const uint64_t end = monotonic_ms() + ms_run;
        int16_t silence[FRAME_SAMPLES] = {};
        run_monotonic(ms_run + 1000, 10, [&] {
            for (const uint64_t now = monotonic_ms(); next_send <= now; next_send += 20)
                peer.send_frame(silence, to_stream);
            during();
            return monotonic_ms() >= end;
        });
    }

    FailSeen fail;
    SrtpPeer peer{CodecKind::PCMU, 0};
    MediaStreamPtr ms;
    struct sa to_stream {};
    uint64_t next_send = monotonic_ms();
};

double wall_seconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

}  // namespace

// The process stops for 600 ms (a laptop's lid, a debugger): the clock runs a
// bounded catch-up and skips the rest, and the RTP timestamps still cover the
// real time that passed, with a marker where the skip is.
TEST(StreamTiming, TimestampsCoverAFrozenProcess)
{
    ClockedCall call;
    bool frozen = false;
    std::vector<uint64_t> arrival;   // when each packet was seen, within a 10 ms step
    call.run_for(1600, [&] {
        arrival.resize(call.peer.packets.size(), monotonic_ms());
        if (frozen || call.peer.packets.size() < 20)
            return;
        frozen = true;
        // The engine thread is kept busy, as if the process were stopped.
        for (const uint64_t until = monotonic_ms() + 600; monotonic_ms() < until;) {
        }
    });
    ASSERT_TRUE(frozen);
    run_monotonic(500, 5, [&] { return media_stats(*call.ms).rtp_sent == call.peer.packets.size(); });
    const auto &p = call.peer.packets;
    ASSERT_GT(p.size(), 40u);
    size_t markers = 0, skip_at = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].marker) {
            ++markers;
            skip_at = i;
        }
    }
    EXPECT_EQ(markers, 2u) << "the first packet and the first after the skip";
    ASSERT_GT(skip_at, 0u);
    // At least the skipped part of the 600 ms (beyond ten catch-up ticks) in one jump.
    EXPECT_GE(p[skip_at].ts - p[skip_at - 1].ts, (600 / 20 - TickSchedule::MAX_CATCH_UP - 1) * RTP_TS_STEP);
    EXPECT_EQ(uint16_t(p[skip_at].seq - p[skip_at - 1].seq), 1);
    // Over the whole call, the RTP clock kept up with real time: the last
    // packet's timestamp is as far from the first as its arrival.
    ASSERT_GE(arrival.size(), p.size() - 1);
    const size_t last = arrival.size() - 1;
    const double ts_ms = double(p[last].ts - p.front().ts) / 8.0;
    EXPECT_NEAR(ts_ms, double(arrival[last] - arrival.front()), 50.0);
    EXPECT_EQ(call.fail.count, 0) << call.fail.reason;
}

namespace {
const char CHILD_ENV[] = "NORVO_WALLCLOCK_FILE";
const char FAKETIME_LIB[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

void set_wall_offset(const std::string &file, const char *offset)
{
    std::ofstream(file, std::ios::trunc) << offset << "\n";
}
}  // namespace

// The wall clock jumps forward by hours, then back by minutes, then back by
// hours, mid-call: RTP goes on at 50 packets a second, the watchdog keeps the
// call, and the counters keep counting. Runs in a child process with
// libfaketime preloaded, whose offset file the child rewrites as it goes.
TEST(WallClockStep, CallKeepsSendingAndStaysUp)
{
    const char *file = getenv(CHILD_ENV);
    if (!file) {
        ASSERT_TRUE(std::filesystem::exists(FAKETIME_LIB)) << "libfaketime is needed: scripts/setup.sh --test";
        char tmpl[] = "/tmp/norvo-faketime-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        set_wall_offset(tmpl, "+0");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv(CHILD_ENV, tmpl, 1);
            setenv("LD_PRELOAD", FAKETIME_LIB, 1);
            setenv("FAKETIME_TIMESTAMP_FILE", tmpl, 1);
            setenv("FAKETIME_NO_CACHE", "1", 1);
            setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
            // A sanitizer build wants its runtime first; libfaketime comes first here.
            const char *asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            execl("/proc/self/exe", "stream_timing_child", "--gtest_filter=WallClockStep.CallKeepsSendingAndStaysUp",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        pid_t done = 0;
        for (const uint64_t deadline = monotonic_ms() + 60000; done == 0 && monotonic_ms() < deadline;) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0)
                usleep(20000);
        }
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        std::filesystem::remove(tmpl);
        ASSERT_NE(done, 0) << "the child did not finish";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return;
    }

    ClockedCall call;
    call.run_for(1000);
    const struct {
        const char *offset;
        double step_s;   // how far the wall clock moves
    } steps[] = {
        {"+3h", 3 * 3600},
        {"+175m", -5 * 60},
        {"-5m", -3 * 3600},
    };
    for (const auto &s : steps) {
        const double before = wall_seconds();
        set_wall_offset(file, s.offset);
        ASSERT_NEAR(wall_seconds() - before, s.step_s, 2) << s.offset << ": libfaketime did not move the clock";
        // The watchdog looks at once, before any packet arrives after the step.
        stream_set_timeouts(*call.ms, 1000, 1000);
        const MediaStats st0 = media_stats(*call.ms);
        const size_t seen0 = call.peer.packets.size();
        const uint64_t t0 = monotonic_ms();
        call.run_for(1500);
        const double secs = double(monotonic_ms() - t0) / 1000;
        const double rate = double(call.peer.packets.size() - seen0) / secs;
        const MediaStats st = media_stats(*call.ms);
        EXPECT_NEAR(rate, 50, 4) << s.offset;
        EXPECT_GT(st.rtp_sent, st0.rtp_sent + 60) << s.offset;
        EXPECT_GT(st.rtp_received, st0.rtp_received + 60) << s.offset;
        EXPECT_EQ(call.fail.count, 0) << s.offset << ": " << call.fail.reason;
    }
}
