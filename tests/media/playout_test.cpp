// The playout buffer over a table of arrival patterns, on a simulated clock:
// the far end sends one packet per packet time, the network delays, loses,
// reorders or stalls them, and a consumer takes one 20 ms tick at a time,
// as the media clock does.
#include "playout_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

namespace {

struct Wire {
    size_t index;          // send order
    int segment;           // 0, or 1 after the stream changed (resync expected)
    RtpPacket packet;
    uint64_t arrival_ms;
    bool delivered = true;
};

enum class Change { None, SeqReset, Ssrc, Pt, TsJump };

struct Pattern {
    const char *name;
    uint32_t ptime_ms = 20;
    size_t count = 1000;
    uint16_t first_seq = 1000;
    uint32_t first_ts = 123456;
    double random_loss = 0;            // probability per packet
    double burst_loss = 0;             // probability that a burst of 2-4 starts
    uint32_t jitter_ms = 0;            // uniform extra delay 0..jitter_ms
    uint64_t jitter_until_ms = ~0ull;  // no jitter for packets sent after this
    size_t swap_every = 0;             // this packet and the next arrive swapped
    size_t dup_every = 0;              // this packet arrives twice
    uint64_t stall_at_ms = 0, stall_ms = 0;   // arrivals held back, then all at once
    Change change = Change::None;      // at packet count / 2
};

constexpr uint64_t BASE_DELAY_MS = 37;   // not a multiple of the tick: arrivals fall mid-tick

std::vector<Wire> make_wire(const Pattern &p)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coin(0, 1);
    std::uniform_int_distribution<uint32_t> jitter(0, p.jitter_ms);
    std::uniform_int_distribution<int> burst(2, 4);
    std::vector<Wire> wire;
    uint16_t seq = p.first_seq;
    uint32_t ts = p.first_ts, ssrc = 0x51515151;
    uint8_t pt = 9;
    int segment = 0, burst_left = 0;
    for (size_t i = 0; i < p.count; ++i) {
        if (i == p.count / 2 && p.change != Change::None) {
            segment = 1;
            switch (p.change) {
            case Change::SeqReset: seq = 0; break;
            case Change::Ssrc: ssrc = 0x77777777; seq = 9; ts = 42; break;
            case Change::Pt: pt = 0; break;
            case Change::TsJump: ts += 8000 * 10; break;
            case Change::None: break;
            }
        }
        const uint64_t sent = i * p.ptime_ms;
        Wire w{i, segment, RtpPacket{seq, ts, ssrc, pt, std::vector<uint8_t>(p.ptime_ms * 8, uint8_t(i))},
               sent + BASE_DELAY_MS};
        if (p.jitter_ms && sent < p.jitter_until_ms)
            w.arrival_ms += jitter(rng);
        if (p.stall_ms && sent >= p.stall_at_ms && sent < p.stall_at_ms + p.stall_ms)
            w.arrival_ms = p.stall_at_ms + p.stall_ms + BASE_DELAY_MS;
        // Losses spare the first and last packets: a loss at the very end is never passed over.
        const bool may_lose = i > 5 && i + 5 < p.count;
        if (burst_left > 0) {
            w.delivered = false;
            --burst_left;
        }
        else if (may_lose && coin(rng) < p.random_loss) {
            w.delivered = false;
        }
        else if (may_lose && coin(rng) < p.burst_loss) {
            w.delivered = false;
            burst_left = burst(rng) - 1;
        }
        wire.push_back(std::move(w));
        ++seq;
        ts += p.ptime_ms * 8;
    }
    for (size_t i = 0; p.swap_every && i + 1 < wire.size(); i += p.swap_every)
        std::swap(wire[i].arrival_ms, wire[i + 1].arrival_ms);
    for (size_t i = p.dup_every; p.dup_every && i < p.count; i += p.dup_every) {
        Wire again = wire[i];
        again.arrival_ms += 15;
        wire.push_back(std::move(again));
    }
    return wire;
}

struct Played {
    size_t index;
    uint64_t tick_ms;
};

// What the consumer got, tick by tick.
struct Playback {
    std::vector<Played> played;
    std::set<size_t> discarded;
    uint64_t missing_units = 0;      // timestamp units concealed
    size_t silent_ticks_after_start = 0;
    std::vector<std::pair<uint64_t, PlayoutStats>> stats;   // after each tick
    PlayoutStats last;
};

Playback play(std::vector<Wire> wire)
{
    std::stable_sort(wire.begin(), wire.end(),
                     [](const Wire &a, const Wire &b) { return a.arrival_ms < b.arrival_ms; });
    const uint64_t end_ms = wire.back().arrival_ms + 1500;
    PlayoutBuffer b;
    Playback run;
    size_t next = 0;
    int64_t backlog = 0;   // timestamp units the consumer holds
    // (ssrc, seq) names one packet in every pattern here.
    std::map<std::pair<uint32_t, uint16_t>, size_t> which;
    for (const Wire &w : wire)
        which[{w.packet.ssrc, w.packet.seq}] = w.index;
    for (uint64_t now = 0; now <= end_ms; now += 20) {
        for (; next < wire.size() && wire[next].arrival_ms <= now; ++next) {
            if (wire[next].delivered)
                playout_put(b, wire[next].packet, wire[next].arrival_ms);
        }
        playout_tick(b, now);
        while (backlog < 160) {
            PlayoutItem item = playout_pull(b);
            if (auto *pk = std::get_if<Playout::Packet>(&item)) {
                const size_t idx = which.at({pk->packet.ssrc, pk->packet.seq});
                if (pk->discard)
                    run.discarded.insert(idx);
                else {
                    run.played.push_back({idx, now});
                    backlog += int64_t(pk->packet.payload.size());
                }
            }
            else if (auto *m = std::get_if<Playout::Missing>(&item)) {
                run.missing_units += m->ts_len;
                backlog += m->ts_len;
            }
            else {
                if (!run.played.empty() && now < wire.back().arrival_ms)
                    ++run.silent_ticks_after_start;
                break;
            }
        }
        backlog = std::max<int64_t>(0, backlog - 160);
        run.stats.push_back({now, playout_stats(b)});
    }
    run.last = playout_stats(b);
    return run;
}

const Pattern PATTERNS[] = {
    {"clean"},
    {"3 % random loss", 20, 1000, 1000, 123456, 0.03},
    {"5 % bursts of 2-4", 20, 1000, 1000, 123456, 0, 0.017},
    {"jitter 0-60 ms", 20, 1000, 1000, 123456, 0, 0, 60},
    {"jitter 0-60 ms and 3 % loss", 20, 1000, 1000, 123456, 0.03, 0, 60},
    {"reordered pairs", 20, 1000, 1000, 123456, 0, 0, 0, ~0ull, 7},
    {"duplicates", 20, 1000, 1000, 123456, 0, 0, 0, ~0ull, 0, 9},
    {"300 ms stall then burst", 20, 1000, 1000, 123456, 0, 0, 0, ~0ull, 0, 0, 6000, 300},
    {"seq and ts wrap around", 20, 1000, 65000, 0xfffff000u, 0.03},
    {"30 ms packets, 3 % loss", 30, 700, 1000, 123456, 0.03},
    {"10 ms packets, 3 % loss", 10, 2000, 1000, 123456, 0.03},
    {"60 ms packets, jitter 0-40 ms", 60, 350, 1000, 123456, 0, 0, 40},
    {"seq reset, same ssrc", 20, 1000, 30000, 123456, 0, 0, 0, ~0ull, 0, 0, 0, 0, Change::SeqReset},
    {"new ssrc", 20, 1000, 1000, 123456, 0, 0, 0, ~0ull, 0, 0, 0, 0, Change::Ssrc},
    {"new payload type", 20, 1000, 1000, 123456, 0, 0, 0, ~0ull, 0, 0, 0, 0, Change::Pt},
    {"timestamp jump", 20, 1000, 1000, 123456, 0, 0, 0, ~0ull, 0, 0, 0, 0, Change::TsJump},
};

}  // namespace

// Whatever the pattern: packets play in order, every tick after the start
// has audio (a packet or concealment), every packet that did not play is
// counted late or lost and concealed, late loss stays under 1 %, and the
// delay stays inside 20..200 ms.
TEST(PlayoutBuffer, PlaysEveryPatternInOrderAndConcealsWhatIsMissing)
{
    for (const Pattern &p : PATTERNS) {
        SCOPED_TRACE(p.name);
        const std::vector<Wire> wire = make_wire(p);
        const Playback run = play(wire);

        for (size_t i = 1; i < run.played.size(); ++i)
            ASSERT_LT(run.played[i - 1].index, run.played[i].index) << "played out of order at " << i;
        EXPECT_EQ(run.silent_ticks_after_start, 0u);

        size_t undelivered = 0, dups = 0;
        std::set<size_t> sent;
        for (const Wire &w : wire) {
            if (!sent.insert(w.index).second)
                ++dups;
            else if (!w.delivered)
                ++undelivered;
        }
        const PlayoutStats &st = run.last;
        EXPECT_EQ(st.duplicates, dups);
        EXPECT_LE(st.late, p.count / 100) << "late loss";
        if (p.change == Change::None) {
            EXPECT_EQ(run.played.size() + run.discarded.size() + st.late + st.lost, p.count);
            EXPECT_EQ(st.lost, undelivered);
            EXPECT_EQ(st.resyncs, 0u);
        }
        else {
            EXPECT_EQ(st.resyncs, 1u);
        }
        // Each missing packet became concealment of at least its own length.
        EXPECT_GE(run.missing_units, (st.lost + st.late) * p.ptime_ms * 8);

        for (const auto &[at, s] : run.stats) {
            ASSERT_GE(s.target_ms, 20u) << at;
            ASSERT_LE(s.target_ms, 200u) << at;
            ASSERT_LE(s.delay_ms, 200u) << at;
        }
    }
}

// On a clean network the buffer adds less than one tick; with 0-60 ms of
// jitter it holds about that much; 10 s after the jitter stops it is back
// within 10 ms of the clean figure.
TEST(PlayoutBuffer, DelayFollowsJitterAndShrinksBack)
{
    // Figures while the stream flows (after it ends the buffer waits, conceals, then stops).
    auto at = [](const Playback &run, uint64_t ms) {
        for (const auto &[t, s] : run.stats)
            if (t >= ms)
                return s;
        return run.last;
    };
    Pattern clean{"clean"};
    const PlayoutStats quiet = at(play(make_wire(clean)), 15000);
    const uint32_t clean_delay = quiet.delay_ms;
    EXPECT_LE(clean_delay, 20u);
    EXPECT_EQ(quiet.target_ms, 20u);
    EXPECT_EQ(quiet.concealed, 0u);
    EXPECT_EQ(quiet.dropped, 0u);

    Pattern jittery{"jitter for 10 s, then clean"};
    jittery.count = 1500;
    jittery.jitter_ms = 60;
    jittery.jitter_until_ms = 10000;
    const Playback run = play(make_wire(jittery));
    const PlayoutStats during = at(run, 9000);
    EXPECT_GE(during.delay_ms, 55u);
    EXPECT_LE(during.delay_ms, 100u);
    EXPECT_GE(during.target_ms, 70u);
    const PlayoutStats after = at(run, 10000 + BASE_DELAY_MS + 10000);
    EXPECT_NEAR(double(after.delay_ms), double(clean_delay), 10.0);
    EXPECT_EQ(after.target_ms, 20u);
    EXPECT_LE(run.last.late, 10u);
}

// After a resync (new source, sequence reset, timestamp or payload type
// change) the first packet of the new stream plays within a tick of its
// arrival, and every later one follows it.
TEST(PlayoutBuffer, ResyncPlaysTheNewStreamAtOnce)
{
    for (const Pattern &p : PATTERNS) {
        if (p.change == Change::None)
            continue;
        SCOPED_TRACE(p.name);
        const std::vector<Wire> wire = make_wire(p);
        const Playback run = play(wire);
        const size_t first_new = p.count / 2;
        auto it = std::find_if(run.played.begin(), run.played.end(),
                               [&](const Played &pl) { return pl.index == first_new; });
        ASSERT_NE(it, run.played.end());
        EXPECT_LE(it->tick_ms, wire[first_new].arrival_ms + 20);
        const size_t after = size_t(run.played.end() - it);
        EXPECT_EQ(after, p.count - first_new);
    }
}

// Hold and resume: a reset forgets what was buffered and the next packet
// plays at once; counters survive.
TEST(PlayoutBuffer, ResetStartsAfresh)
{
    PlayoutBuffer b;
    uint64_t now = 0;
    auto put = [&](uint16_t seq, uint32_t ts) {
        playout_put(b, RtpPacket{seq, ts, 1, 9, std::vector<uint8_t>(160)}, now);
    };
    for (uint16_t i = 0; i < 5; ++i, now += 20) {
        put(i, i * 160u);
        playout_tick(b, now);
        ASSERT_TRUE(std::holds_alternative<Playout::Packet>(playout_pull(b)));
    }
    put(5, 800);
    playout_reset(b);
    playout_tick(b, now += 20);
    EXPECT_TRUE(std::holds_alternative<Playout::Buffering>(playout_pull(b)));
    put(200, 90000);   // after the hold: numbers far from the old ones
    playout_tick(b, now += 20);
    PlayoutItem item = playout_pull(b);
    ASSERT_TRUE(std::holds_alternative<Playout::Packet>(item));
    EXPECT_EQ(std::get<Playout::Packet>(item).packet.seq, 200);
    EXPECT_EQ(playout_stats(b).received, 7u);
    EXPECT_EQ(playout_stats(b).resyncs, 0u);
}

// A far end in step with the consumer: each packet lands in the millisecond
// of its tick, most just before the tick takes its audio, some just after.
// One that comes after the tick cannot play in it, however few microseconds
// late; the buffer must wait a tick for such packets and stay there, not drop
// a packet to catch up and conceal the next latecomer, over and over.
TEST(PlayoutBuffer, PacketsLandingInTheTicksMillisecondKeepOneSteadyDelay)
{
    PlayoutBuffer b;
    for (uint32_t i = 0; i < 1000; ++i) {
        const uint64_t now = 20 * uint64_t(i);
        RtpPacket p{uint16_t(i), 160 * i, 1, 9, std::vector<uint8_t>(160)};
        const bool after_tick = i % 7 == 3;
        if (!after_tick)
            playout_put(b, p, now);
        playout_tick(b, now);
        for (;;) {
            PlayoutItem item = playout_pull(b);
            if (!std::holds_alternative<Playout::Packet>(item) || !std::get<Playout::Packet>(item).discard)
                break;
        }
        if (after_tick)
            playout_put(b, p, now);
    }
    const PlayoutStats st = playout_stats(b);
    EXPECT_EQ(st.dropped, 0u);
    EXPECT_LE(st.concealed, 1u);   // the first latecomer: the wait grows once
    EXPECT_EQ(st.late, 0u);
}

// One packet of a steady 20 ms stream goes missing at its tick: the far end
// stalled (nothing later has come either), or the network lost it (its
// successor is already here). Waiting for a stalled stream grows the delay
// and loses nothing; a packet whose successor came first is given up at once.
TEST(PlayoutBuffer, WaitsForAStalledStreamButSkipsALostPacket)
{
    constexpr int NEVER = -1;
    struct Case {
        const char *name;
        std::map<int, int> late_ms;      // packet -> how much later than the others it arrives
        bool heard;                      // packet 5 plays
        uint64_t late, lost;
    };
    const Case cases[] = {
        {"stall of 60 ms, then a burst: the late packet plays next", {{5, 60}, {6, 40}, {7, 20}}, true, 0, 0},
        {"lost, its successor queued: skipped", {{5, NEVER}}, false, 0, 1},
        {"arrives after its successor played: late", {{5, 90}}, false, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayoutBuffer b;
        std::multimap<int, int> arriving;   // arrival ms -> packet
        for (int i = 0; i < 400; ++i) {
            auto it = c.late_ms.find(i);
            if (it == c.late_ms.end())
                arriving.emplace(20 * i + 5, i);
            else if (it->second != NEVER)
                arriving.emplace(20 * i + 5 + it->second, i);
        }
        std::vector<int> heard;
        uint32_t delay_after = 0;   // once the missing packet is past
        auto next = arriving.begin();
        for (int tick = 0; tick < 400; ++tick) {
            const int now = (tick + 1) * 20;
            for (; next != arriving.end() && next->first <= now; ++next) {
                const int i = next->second;
                playout_put(b, RtpPacket{uint16_t(i), 160u * uint32_t(i), 1, 9, std::vector<uint8_t>(160)},
                            uint64_t(next->first));
            }
            playout_tick(b, uint64_t(now));
            for (;;) {
                PlayoutItem item = playout_pull(b);
                auto *pk = std::get_if<Playout::Packet>(&item);
                if (pk && pk->discard)
                    continue;
                if (pk)
                    heard.push_back(pk->packet.seq);
                break;
            }
            if (tick == 20)
                delay_after = playout_stats(b).delay_ms;
            // The stall's transit counts as jitter for 4 s, then the delay shrinks back.
            if (tick == 399) {
                EXPECT_LE(playout_stats(b).delay_ms, 20u) << "the delay came back";
            }
        }
        const PlayoutStats st = playout_stats(b);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 5) == 1, c.heard);
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
        EXPECT_EQ(st.late, c.late);
        EXPECT_EQ(st.lost, c.lost);
        EXPECT_GE(st.concealed, 1u);
        // The stall grows the delay by its length; a loss leaves it as it was.
        if (c.heard) {
            EXPECT_GE(delay_after, 60u);
        }
        if (c.lost) {
            EXPECT_LE(delay_after, 20u);
        }
    }
}
