// What a call plays when the network between the far end and us misbehaves:
// loss (random and in bursts), jitter, reordering, a stall followed by a burst,
// a far end that restarts its numbering or changes its source. The far end is
// an ImpairedSender on loopback whose frames each carry a pitch naming them;
// the stream is played in real time, one frame per 20 ms tick, and what it
// played is read against the sender's ground truth. No sound device is used.
#include "impaired_sender.h"
#include "media.h"
#include "playout_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

const MediaFormat SESSION[] = {{9, "G722"}, {0, "PCMU"}, {8, "PCMA"}};

void ignore_failure(int, const char *, void *) {}

Impairment clean(uint32_t frames)
{
    Impairment i;
    i.frames = frames;
    return i;
}

// One stream fed by one scripted far end, played to the end of the script
// and of half a second of clean frames after it: a buffer holds back the last
// frames of a stream, so those are never among the frames measured.
struct ImpairedRun {
    SrtpPeer peer{CodecKind::G722, 9};
    MediaStreamPtr ms;
    std::unique_ptr<ImpairedSender> sender;
    std::unique_ptr<PlayoutRecorder> rec;
    std::vector<int64_t> played;

    ImpairedRun(std::vector<Impairment> script, uint64_t seed)
    {
        ensure_libre();
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        EXPECT_EQ(media_alloc(ms, &local, ignore_failure, nullptr), 0);
        MediaParams p;
        p.codec = "G722";
        p.pt = 9;
        p.formats = SESSION;
        p.remote_rtp = &peer.address();
        p.remote_key = peer.key_b64();
        EXPECT_EQ(media_update(*ms, p), 0);
        struct sa dst;
        sa_set_str(&dst, "127.0.0.1", media_rtp_port(*ms));
        script.push_back(clean(25));
        sender = std::make_unique<ImpairedSender>(peer, dst, std::move(script), seed);
        rec = std::make_unique<PlayoutRecorder>(*ms);
        size_t frames = sender->frames().size();
        EXPECT_TRUE(play_through(*sender, *rec, 25, frames * 20 + 10000));
        played = played_frames(rec->out, *sender);
    }
    PlayoutReading reading(uint32_t from, uint32_t to) const
    {
        return read_playout(rec->out, *sender, played, from, to);
    }
    // When the first frame at or past `index` was played, ms after it was due.
    double resumed_after_ms(uint32_t index) const
    {
        const size_t t = first_tick_playing(played, index);
        if (t >= rec->out.ticks())
            return 1e9;
        return double(rec->out.tick_ms[t]) - double(sender->frames()[index].due_ms);
    }
};

double median_or_huge(const PlayoutReading &r)
{
    return r.median_delay_ms.value_or(1e9);
}

}  // namespace

// On a clean network every frame is played once, in order, at one steady
// delay, and the call never falls silent (this also shows that the readings
// below name the frames right).
TEST(Impairment, CleanNetworkPlaysEveryFrameAtASteadyDelay)
{
    ImpairedRun run({clean(250)}, 3);
    const PlayoutReading r = run.reading(25, 250);
    EXPECT_EQ(r.delivered, 225u);
    EXPECT_EQ(r.unplayed, 0u);
    ASSERT_TRUE(r.median_delay_ms);
    EXPECT_LE(*r.median_delay_ms, 100);
    const size_t from = first_tick_playing(run.played, 25), to = first_tick_playing(run.played, 250);
    // In order: each 10 ms tick plays the frame of the tick before or the next one.
    int64_t last = run.played[from];
    for (size_t t = from + 1; t < to; ++t) {
        EXPECT_TRUE(run.played[t] == last || run.played[t] == last + 1)
            << "tick " << t << " played frame " << run.played[t] << " after " << last;
        last = std::max(last, run.played[t]);
    }
    EXPECT_TRUE(silent_gaps(run.rec->out, from, to, 20).empty());
    // The far end here sends in step with the ticks, each packet landing
    // within a millisecond of its tick, on either side: the buffer waits a
    // tick for those that come after, and never drops one to shrink its wait.
    EXPECT_EQ(media_stats(*run.ms).frames_dropped, 0u);
}

// Every lost frame is concealed: the call never falls silent for 40 ms or
// more unless at least 3 frames in a row were lost, nor for a whole frame
// where one frame alone was lost. Packets that merely come
// out of order are all played.
TEST(Impairment, LostFramesAreConcealedWithoutSilentGaps)
{
    struct Case {
        const char *name;
        Impairment net;
        double loss_share;
    };
    Impairment random, bursts, reordered;
    random.frames = bursts.frames = reordered.frames = 500;
    random.loss = 0.03;
    bursts.burst_loss = 0.05;
    reordered.reorder = 0.05;
    const Case cases[] = {
        {"3 % random loss", random, 0.03},
        {"5 % loss in bursts of 2 to 4", bursts, 0.05},
        {"5 % of packets reordered", reordered, 0},
    };
    uint64_t seed = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImpairedRun run({clean(50), c.net, clean(25)}, ++seed);
        const ImpairedSender &s = *run.sender;
        const size_t lost = s.lost_in(0, 575);
        // The script did what it says.
        EXPECT_NEAR(double(lost) / 500, c.loss_share, c.loss_share / 2 + 0.001);

        const MediaStats st = media_stats(*run.ms);
        EXPECT_GE(st.frames_concealed, lost);
        const size_t from = first_tick_playing(run.played, 50), to = first_tick_playing(run.played, 550);
        const auto gaps = silent_gaps(run.rec->out, from, to);
        EXPECT_LE(gaps.size(), s.loss_runs_in(50, 550, 3))
            << gaps.size() << " silent gaps, the first " << (gaps.empty() ? 0 : gaps[0]) << " ms";
        // A frame lost on its own is filled with sound, not with 20 ms of silence.
        EXPECT_LE(silent_gaps(run.rec->out, from, to, 20).size(), s.loss_runs_in(50, 550, 2));
        // Reordering loses nothing but the first swapped packet at most: on
        // a clean network the buffer holds one frame, and it widens its wait
        // once a packet came after its turn.
        if (lost == 0) {
            EXPECT_LE(run.reading(50, 550).unplayed, 1u);
        }
    }
}

// Under 0 to 60 ms of jitter at most 1 % of the frames come too late, the
// delay stays at 80 ms or less, and within 10 s of the network calming down
// the delay is back within 10 ms of what it was before.
TEST(Impairment, JitterCostsLittleAndTheDelayShrinksBack)
{
    Impairment jitter;
    jitter.frames = 500;
    jitter.jitter_ms = 60;
    ImpairedRun run({clean(150), jitter, clean(550)}, 7);
    const double before = median_or_huge(run.reading(50, 150));
    const PlayoutReading during = run.reading(150, 650);
    const double after = median_or_huge(run.reading(650 + 450, 650 + 500));

    // Late frames are counted by the stream; every frame that was sent and
    // never heard must be among them or among the frames it dropped on
    // purpose to shrink its delay. The far end's own lateness is shown too,
    // as a busy machine adds jitter of its own.
    const MediaStats st = media_stats(*run.ms);
    uint64_t slip_ms = 0;
    for (const SentFrame &f : run.sender->frames())
        slip_ms = std::max(slip_ms, f.sent_ms - f.planned_ms);
    EXPECT_LE(double(st.frames_late), 0.01 * double(during.delivered))
        << "the far end sent up to " << slip_ms << " ms later than planned";
    EXPECT_LE(during.unplayed, st.frames_late + st.frames_dropped)
        << "late " << st.frames_late << ", dropped " << st.frames_dropped;
    // The buffer waits for the slowest packet of the last seconds, so what
    // the far end itself sent late while the jitter ran (a busy machine) is
    // jitter like the network's, and is allowed on top.
    uint64_t jitter_slip_ms = 0;
    for (uint32_t i = 150; i < 650; ++i) {
        const SentFrame &f = run.sender->frames()[i];
        if (!f.lost)
            jitter_slip_ms = std::max(jitter_slip_ms, f.sent_ms - f.planned_ms);
    }
    EXPECT_LE(median_or_huge(during), 80 + double(jitter_slip_ms))
        << "the far end sent up to " << jitter_slip_ms << " ms later than planned during the jitter";
    EXPECT_NEAR(after, before, 10);
}

// The network holds everything for 300 ms, then delivers it in one burst: the
// call plays again at once and its delay comes back to what it was.
TEST(Impairment, DelayRecoversAfterAStallAndItsBurst)
{
    Impairment stall;
    stall.frames = 500;
    stall.stall_ms = 300;
    ImpairedRun run({clean(150), stall}, 5);
    const double before = median_or_huge(run.reading(50, 150));
    // Frame 150 leaves 300 ms late, with the burst.
    EXPECT_LE(run.resumed_after_ms(150), 300 + before + 60);
    EXPECT_NEAR(median_or_huge(run.reading(550, 650)), before, 10);
}

// A far end that starts its numbering again (same source) or switches to a new
// source is played at once, at the delay it had, without a silent gap.
TEST(Impairment, NewNumberingOrSourceIsPlayedAtOnce)
{
    struct Case {
        const char *name;
        bool seq_reset, ssrc_change;
    };
    const Case cases[] = {
        {"sequence number and timestamp jump, same source", true, false},
        {"new source", false, true},
    };
    uint64_t seed = 21;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Impairment change = clean(150);
        change.seq_reset = c.seq_reset;
        change.ssrc_change = c.ssrc_change;
        ImpairedRun run({clean(150), change}, ++seed);
        const double before = median_or_huge(run.reading(50, 150));
        const PlayoutReading after = run.reading(150, 300);
        EXPECT_LE(run.resumed_after_ms(150), before + 40);
        EXPECT_LE(after.unplayed, 2u);
        EXPECT_NEAR(median_or_huge(after), before, 20);
        const auto gaps = silent_gaps(run.rec->out, first_tick_playing(run.played, 140),
                                      first_tick_playing(run.played, 290));
        EXPECT_TRUE(gaps.empty()) << gaps.size() << " silent gaps, the first " << gaps[0] << " ms";
    }
}
