// playout_buffer.h: the adaptive playout buffer of one received RTP stream.
//
// Pure code over (sequence, timestamp, arrival time): no sockets, no libre.
// Packets go in as they arrive; the consumer steps it once per 20 ms tick
// (playout_tick) and then takes items (playout_pull) until it holds the audio
// of that tick. Timestamps run the 8 kHz RTP clock of every codec here, and a
// payload of N bytes covers N timestamp units (10 to 60 ms packets).
//
// The playout delay follows the measured delay variation: the spread between
// the quickest and the slowest transit of the last 4 s of packets. A packet
// that is not there when it is due makes the buffer wait one frame (concealed)
// while it holds less than that spread; once the variation falls, single
// packets are dropped (at most one each 100 ms) until the delay is back.
// Arrival times are placed on the consumer's clock (20 ms per tick plus the
// time since the last tick, at most one tick), so the figures measure what the
// consumer sees even when its ticks do not follow the wall clock exactly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <variant>
#include <vector>

struct RtpPacket {
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
    uint8_t pt = 0;
    std::vector<uint8_t> payload;   // its length is its duration in timestamp units
};

namespace Playout {
// Decode this packet. `discard`: decode it (codec state) but do not play it,
// the buffer shrinks its delay by this packet.
struct Packet {
    RtpPacket packet;
    bool discard = false;
};
// Conceal this many timestamp units (at most one 20 ms frame): the audio here
// was lost, is late, or the buffer is growing its delay.
struct Missing {
    uint32_t ts_len = 0;
};
// Nothing to play: no packet since the start, a resync, or a long silence of
// the peer. Play silence for the rest of the tick.
struct Buffering {};
}  // namespace Playout

using PlayoutItem = std::variant<Playout::Packet, Playout::Missing, Playout::Buffering>;

// Counters since the buffer was made (a reset or a resync keeps them).
struct PlayoutStats {
    uint64_t received = 0;     // packets put (duplicates and late ones included)
    uint64_t late = 0;         // arrived after their play time: dropped, counted as loss
    uint64_t lost = 0;         // passed over and never arrived
    uint64_t concealed = 0;    // Missing items handed out (loss, late loss and growth)
    uint64_t duplicates = 0;   // same sequence number already buffered or played
    uint64_t dropped = 0;      // played packets discarded to shrink the delay
    uint64_t resyncs = 0;      // fresh starts on a sequence/timestamp jump, a new SSRC or payload type
    uint32_t target_ms = 0;    // delay the buffer aims at (20..200 ms)
    uint32_t delay_ms = 0;     // current wait of the quickest packets before they play
    uint32_t buffered_ms = 0;  // audio held ahead of the playout position
};

// Engine-thread (single-threaded) state; use the functions below.
struct PlayoutBuffer {
    struct Entry {
        RtpPacket packet;
        int64_t seq = 0;       // sequence and timestamp, unwrapped
        int64_t ts = 0;
    };
    struct Transit {
        int64_t arrival = 0;   // on the consumer clock, timestamp units
        int64_t transit = 0;   // arrival minus timestamp
    };
    struct SeqMark {
        int64_t seq = -1;
        uint8_t state = 0;
    };

    std::map<int64_t, Entry> packets;   // by unwrapped timestamp
    std::deque<Transit> transits;        // the last WINDOW of arrivals
    std::array<SeqMark, 1024> marks{};   // what became of recent sequence numbers

    bool synced = false;       // a reference packet is known (ssrc, pt, seq, ts)
    bool playing = false;      // play_ts is set
    uint32_t ssrc = 0;
    uint8_t pt = 0;
    int64_t top_seq = 0;       // highest unwrapped sequence number put
    int64_t top_ts = 0;        // and its timestamp
    int64_t last_seq = 0;      // last sequence number handed out or passed over
    int64_t play_ts = 0;       // next timestamp unit to hand out

    bool ticked = false;
    uint64_t tick_ms = 0;      // now_ms of the last tick
    int64_t clock = 0;         // consumer clock, timestamp units (160 per tick)
    int64_t last_drop = 0;     // clock of the last shrink
    int64_t underrun = 0;      // clock units spent with nothing buffered
    int64_t boost = 0;         // extra wait allowed after a late packet, fading out
    int64_t boost_at = 0;      // clock of the late packet that set it

    PlayoutStats stats;
};

// Files a packet that arrived at `arrival_ms` (any monotonic millisecond clock,
// the same as playout_tick's). Duplicates and packets past their play time are
// counted and dropped; a new SSRC or payload type, or a jump of more than 100
// packets or 2 s, starts the buffer afresh with this packet.
void playout_put(PlayoutBuffer &b, RtpPacket packet, uint64_t arrival_ms);

// Starts one 20 ms tick of the consumer at `now_ms`.
void playout_tick(PlayoutBuffer &b, uint64_t now_ms);

// The next item to play in this tick. The consumer calls it again until it has
// 20 ms of audio (items cover 10 to 60 ms), or until Buffering.
PlayoutItem playout_pull(PlayoutBuffer &b);

// Forgets every packet and the delay measured (hold, resume, a direction
// change): the next packet starts playing at once. Counters are kept.
void playout_reset(PlayoutBuffer &b);

PlayoutStats playout_stats(const PlayoutBuffer &b);
