// A far end whose network misbehaves on purpose: it sends a stream of 20 ms
// frames through SrtpPeer's socket and SRTP context, and a script decides, per
// stretch of the stream, what the network does to each packet (loss, bursts of
// loss, jitter, reordering, a stall, a sequence reset, a new source). The whole
// schedule is drawn from a seed before the first send, so a run can be
// replayed, and it is kept as ground truth for the measurements.
//
// Each frame carries a tone whose pitch names the frame (frame_pitch), so a
// receiver's output tells which frame it is playing (playout_probe.h).
#pragma once

#include "media_support.h"

#include <cstdint>
#include <vector>

enum class JitterShape : uint8_t {
    Uniform,   // every extra delay from 0 to the maximum equally likely
    Pareto,    // mostly short, a long tail up to the maximum
};

// One stretch of the stream and what the network does to it.
struct Impairment {
    uint32_t frames = 50;          // 20 ms frames in this stretch
    double loss = 0;               // each frame lost on its own with this probability
    double burst_loss = 0;         // share of the frames lost in bursts of 2 to 4
    uint32_t jitter_ms = 0;        // extra delay of each packet, 0 to this
    JitterShape shape = JitterShape::Uniform;
    double reorder = 0;            // probability that a packet goes out after the next one
    uint32_t stall_ms = 0;         // from the stretch's start the network holds every packet this
                                   // long, then delivers what it held in one burst
    bool seq_reset = false;        // at the start: sequence number and timestamp jump, same SSRC
    bool ssrc_change = false;      // at the start: a new RTP source with its own numbering
};

// Ground truth for one frame of the stream.
struct SentFrame {
    uint32_t index = 0;    // position in the stream (the pitch it carries is frame_pitch(index))
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
    bool lost = false;
    uint64_t due_ms = 0;   // when a perfect network would have it leave (monotonic ms)
    uint64_t planned_ms = 0;  // when the impaired network was to deliver it
    uint64_t sent_ms = 0;  // when it left; 0 while not yet sent, and for a lost frame
};

// How many pitches name the frames: frame i carries frame_pitch(i % PITCH_COUNT).
constexpr uint32_t PITCH_COUNT = 32;
double frame_pitch(uint32_t index);
// Monotonic milliseconds (libre's jiffies follow the wall clock).
uint64_t monotonic_ms();

class ImpairedSender {
public:
    // Sends to `dst` through `peer` (its socket, SRTP key and payload type),
    // encoding with `codec`, which must be the one of the peer's payload type.
    ImpairedSender(SrtpPeer &peer, const struct sa &dst, std::vector<Impairment> script,
                   uint64_t seed, CodecKind codec = CodecKind::G722);
    ~ImpairedSender();
    ImpairedSender(const ImpairedSender &) = delete;
    ImpairedSender &operator=(const ImpairedSender &) = delete;

    // Frame 0 is due now; the sends run on the libre loop of this thread.
    void start();
    bool done() const { return next_ == order_.size(); }

    const std::vector<SentFrame> &frames() const { return frames_; }
    // First frame of each stretch of the script, and one past the last frame.
    const std::vector<uint32_t> &stretch_starts() const { return stretch_starts_; }
    uint64_t start_ms() const { return start_ms_; }
    // Lost frames in [from, to), and how many runs of at least `run` lost in a row.
    size_t lost_in(uint32_t from, uint32_t to) const;
    size_t loss_runs_in(uint32_t from, uint32_t to, size_t run) const;

private:
    static void on_timer(void *arg);
    void schedule();
    void send_due();

    SrtpPeer &peer_;
    struct sa dst_;
    std::vector<SentFrame> frames_;
    std::vector<std::vector<uint8_t>> payloads_;
    std::vector<uint64_t> send_offset_ms_;   // per frame, from start_ms_
    std::vector<uint32_t> order_;            // frames not lost, by send time
    std::vector<uint32_t> stretch_starts_;
    size_t next_ = 0;
    uint64_t start_ms_ = 0;
    struct tmr tmr_ {};
};
