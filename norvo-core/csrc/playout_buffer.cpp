// playout_buffer.cpp: adaptive playout of one RTP stream (see playout_buffer.h).
#include "playout_buffer.h"

#include <algorithm>
#include <limits>

namespace {

// Everything below counts timestamp units: 8 per millisecond.
constexpr int64_t UNITS_PER_MS = 8;
constexpr int64_t FRAME = 160;                         // one 20 ms tick
constexpr int64_t MIN_TARGET = 20 * UNITS_PER_MS;
constexpr int64_t MAX_TARGET = 200 * UNITS_PER_MS;
constexpr int64_t WINDOW = 4000 * UNITS_PER_MS;        // transits the delay variation is taken from
// After a late packet the wait grows by twice its lateness, fading out over
// this long: while the delay variation is still rising, the next record is
// usually a little later than the last one.
constexpr int64_t BOOST_FADE = 4000 * UNITS_PER_MS;
// On a jittery network a packet exactly as slow as the slowest one seen is
// on time only if the receiving side is punctual too: the loop that files it
// and the clock that plays it wake a few milliseconds late on a busy desktop.
// (A clean network keeps its short delay: no margin up to a frame of spread.)
constexpr int64_t ON_TIME_MARGIN = 4 * UNITS_PER_MS;
constexpr int64_t MAX_BOOST = 60 * UNITS_PER_MS;
constexpr int64_t SHRINK_EVERY = 100 * UNITS_PER_MS;   // at most one packet dropped per 100 ms
// A peer silent this long (nothing buffered) is not concealed any more: the
// buffer waits for its next packet and starts from it.
constexpr int64_t QUIET_RESTART = 1000 * UNITS_PER_MS;
// After this long with nothing buffered, transits measured before say nothing
// about the ones to come (a peer may stop its timestamps while it is silent).
constexpr int64_t STALE_TRANSITS = 500 * UNITS_PER_MS;
constexpr int64_t MAX_SEQ_JUMP = 100;
constexpr int64_t MAX_TS_JUMP = 2000 * UNITS_PER_MS;
// Unwrapped numbers start here, so that the ones before the first packet stay positive.
constexpr int64_t SEQ_BASE = int64_t{1} << 20;
constexpr int64_t TS_BASE = int64_t{1} << 40;

enum Mark : uint8_t { NONE, BUFFERED, PLAYED, LOST, LATE };

PlayoutBuffer::SeqMark &mark_of(PlayoutBuffer &b, int64_t seq)
{
    return b.marks[size_t(seq) % b.marks.size()];
}

uint8_t state_of(PlayoutBuffer &b, int64_t seq)
{
    const PlayoutBuffer::SeqMark &m = mark_of(b, seq);
    return m.seq == seq ? m.state : uint8_t{NONE};
}

void set_mark(PlayoutBuffer &b, int64_t seq, Mark state)
{
    mark_of(b, seq) = {seq, state};
}

void forget_packets(PlayoutBuffer &b)
{
    b.packets.clear();
    b.transits.clear();
    b.marks.fill({});
    b.playing = false;
    b.underrun = 0;
    b.boost = 0;
}

void sync_to(PlayoutBuffer &b, const RtpPacket &p)
{
    if (b.synced)
        ++b.stats.resyncs;
    forget_packets(b);
    b.synced = true;
    b.ssrc = p.ssrc;
    b.pt = p.pt;
    b.top_seq = SEQ_BASE + p.seq;
    b.top_ts = TS_BASE + p.ts;
}

// What is left of the extra wait a late packet asked for.
int64_t current_boost(const PlayoutBuffer &b)
{
    const int64_t age = b.clock - b.boost_at;
    if (b.boost <= 0 || age >= BOOST_FADE)
        return 0;
    return b.boost * (BOOST_FADE - age) / BOOST_FADE;
}

// Spread of the transits in the window: how much later than the quickest
// packets the slowest ones came.
int64_t delay_variation(const PlayoutBuffer &b)
{
    if (b.transits.empty())
        return 0;
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (const auto &t : b.transits) {
        lo = std::min(lo, t.transit);
        hi = std::max(hi, t.transit);
    }
    const int64_t spread = hi - lo;
    const int64_t margin = spread > FRAME ? ON_TIME_MARGIN : 0;
    return std::min(spread + margin + current_boost(b), MAX_TARGET - FRAME);
}

// How long the quickest packets wait between arrival and play, for the
// packet at play_ts handed out now. Packets are on time while their extra
// transit stays within it.
int64_t lag(const PlayoutBuffer &b)
{
    if (b.transits.empty())
        return 0;
    int64_t lo = std::numeric_limits<int64_t>::max();
    for (const auto &t : b.transits)
        lo = std::min(lo, t.transit);
    return b.clock - b.play_ts - lo;
}

void note_transit(PlayoutBuffer &b, int64_t arrival, int64_t ts)
{
    b.transits.push_back({arrival, arrival - ts});
    while (!b.transits.empty() && b.transits.front().arrival < arrival - WINDOW)
        b.transits.pop_front();
}

void record_delay(PlayoutBuffer &b, int64_t lag_units, int64_t need)
{
    b.stats.delay_ms = uint32_t(std::max<int64_t>(lag_units, 0) / UNITS_PER_MS);
    b.stats.target_ms = uint32_t(std::clamp(need + FRAME, MIN_TARGET, MAX_TARGET) / UNITS_PER_MS);
}

PlayoutItem conceal(PlayoutBuffer &b, int64_t units)
{
    ++b.stats.concealed;
    return Playout::Missing{uint32_t(units)};
}

// Hands out the first buffered packet; the sequence numbers passed over
// on the way are lost unless they turn up later (then late).
PlayoutItem hand_out(PlayoutBuffer &b, bool discard)
{
    auto it = b.packets.begin();
    PlayoutBuffer::Entry e = std::move(it->second);
    b.packets.erase(it);
    for (int64_t s = b.last_seq + 1; s < e.seq; ++s) {
        if (state_of(b, s) == NONE) {
            set_mark(b, s, LOST);
            ++b.stats.lost;
        }
    }
    b.last_seq = std::max(b.last_seq, e.seq);
    b.play_ts = e.ts + int64_t(e.packet.payload.size());
    b.underrun = 0;
    set_mark(b, e.seq, PLAYED);
    if (discard) {
        ++b.stats.dropped;
        b.last_drop = b.clock;
    }
    return Playout::Packet{std::move(e.packet), discard};
}

}  // namespace

void playout_put(PlayoutBuffer &b, RtpPacket p, uint64_t arrival_ms)
{
    ++b.stats.received;
    if (!b.ticked) {
        b.ticked = true;
        b.tick_ms = arrival_ms;
    }
    // A packet put now came after the last tick took its audio, even within
    // the tick's millisecond: it is placed at least a unit past the tick, or
    // a far end in step with our clock would look on time for a tick it missed
    // (the buffer would drop a packet to catch up, then conceal the next one
    // that lands just after its tick, over and over). At most one tick on: the
    // next tick has not taken its audio yet.
    const uint64_t since_tick = arrival_ms > b.tick_ms ? arrival_ms - b.tick_ms : 0;
    const int64_t arrival = b.clock + std::clamp<int64_t>(int64_t(std::min<uint64_t>(since_tick, 20)) * UNITS_PER_MS, 1, FRAME);

    if (!b.synced || p.ssrc != b.ssrc || p.pt != b.pt)
        sync_to(b, p);
    int64_t seq = b.top_seq + int16_t(uint16_t(p.seq - uint16_t(b.top_seq)));
    int64_t ts = b.top_ts + int32_t(uint32_t(p.ts - uint32_t(b.top_ts)));
    if (std::abs(seq - b.top_seq) > MAX_SEQ_JUMP || std::abs(ts - b.top_ts) > MAX_TS_JUMP) {
        sync_to(b, p);
        seq = b.top_seq;
        ts = b.top_ts;
    }

    const uint8_t seen = state_of(b, seq);
    if (seen == BUFFERED || seen == PLAYED || seen == LATE || b.packets.count(ts)) {
        ++b.stats.duplicates;
        return;
    }
    note_transit(b, arrival, ts);
    const bool newest = seq > b.top_seq;
    if (newest) {
        b.top_seq = seq;
        b.top_ts = ts;
    }
    const int64_t len = int64_t(p.payload.size());
    if (b.playing && ts + len <= b.play_ts) {
        if (!newest || seen == LOST) {
            if (seen == LOST)
                --b.stats.lost;
            ++b.stats.late;
            b.boost = std::min(std::max(current_boost(b), 2 * (b.play_ts - ts - len)), MAX_BOOST);
            b.boost_at = b.clock;
            set_mark(b, seq, LATE);
            return;
        }
        // The newest packet is already behind the playout: the peer stalled
        // and what it sends now is all late, or it holds its timestamps while
        // silent. Playing on from this packet loses nothing.
        if (b.underrun >= STALE_TRANSITS) {
            b.transits.clear();
            note_transit(b, arrival, ts);
        }
        b.play_ts = ts;
        b.last_seq = seq - 1;
    }
    set_mark(b, seq, BUFFERED);
    b.packets[ts] = PlayoutBuffer::Entry{std::move(p), seq, ts};
}

void playout_tick(PlayoutBuffer &b, uint64_t now_ms)
{
    b.clock += FRAME;
    b.tick_ms = now_ms;
    b.ticked = true;
}

PlayoutItem playout_pull(PlayoutBuffer &b)
{
    if (!b.playing) {
        if (b.packets.empty())
            return Playout::Buffering{};
        const PlayoutBuffer::Entry &first = b.packets.begin()->second;
        b.playing = true;
        b.play_ts = first.ts;
        b.last_seq = first.seq - 1;
        b.last_drop = b.clock;
        b.underrun = 0;
    }
    const int64_t need = delay_variation(b);
    const int64_t now_lag = lag(b);
    record_delay(b, now_lag, need);
    const bool may_grow = now_lag + FRAME <= MAX_TARGET;

    if (b.packets.empty()) {
        // Nothing here: wait for it (the delay grows) up to the longest delay,
        // then go on without it.
        b.underrun += FRAME;
        if (b.underrun >= QUIET_RESTART) {
            forget_packets(b);
            return Playout::Buffering{};
        }
        if (!may_grow)
            b.play_ts += FRAME;
        return conceal(b, FRAME);
    }

    const PlayoutBuffer::Entry &front = b.packets.begin()->second;
    const int64_t gap = front.ts - b.play_ts;
    const int64_t len = int64_t(front.packet.payload.size());
    // Fewer milliseconds in hand than the delay variation: late packets are
    // coming, wait a frame for them.
    if (now_lag < need && may_grow)
        return conceal(b, FRAME);
    if (gap <= 0) {
        // Dropping it must leave the last packet of this tick on time: with
        // packets shorter than a tick, that one is still a tick away. Past
        // the longest delay (a burst after a stall) the excess goes at once.
        const int64_t after_drop = now_lag - std::max(len, FRAME);
        const bool shrink = (after_drop >= need && b.clock - b.last_drop >= SHRINK_EVERY) ||
                            now_lag > MAX_TARGET;
        return hand_out(b, shrink);
    }
    // Audio missing before the next packet: skip it when the delay allows
    // (a wait already covered it), else conceal it.
    if (now_lag - gap >= need)
        return hand_out(b, false);
    const int64_t n = std::min(gap, FRAME);
    b.play_ts += n;
    return conceal(b, n);
}

void playout_reset(PlayoutBuffer &b)
{
    forget_packets(b);
    b.synced = false;
}

PlayoutStats playout_stats(const PlayoutBuffer &b)
{
    PlayoutStats s = b.stats;
    s.buffered_ms = 0;
    if (b.playing && !b.packets.empty()) {
        const auto &last = b.packets.rbegin()->second;
        const int64_t end = last.ts + int64_t(last.packet.payload.size());
        s.buffered_ms = uint32_t(std::max<int64_t>(end - b.play_ts, 0) / UNITS_PER_MS);
    }
    if (!s.target_ms)
        s.target_ms = uint32_t(MIN_TARGET / UNITS_PER_MS);
    return s;
}
