// The receiving half of the impairment measurements: a recorder that plays a
// stream in real time, one 20 ms frame per tick of a monotonic schedule, as the
// media clock would; and readings of what it played against the sender's
// ground truth: which frame each tick played (by its pitch), the delay from a
// frame's due time to its playing, frames never played, silent gaps.
#pragma once

#include "impaired_sender.h"
#include "media.h"
#include "media_clock.h"

#include <cstdint>
#include <optional>
#include <vector>

// What was played, tick by tick, and when each tick fell. Ticks of 10 ms: a
// 20 ms frame, wherever a buffer or a sound server puts its boundaries, then
// fills at least one whole tick.
struct PlayedAudio {
    size_t tick_samples = FRAME_SAMPLES / 2;
    std::vector<int16_t> heard;      // tick_samples per tick
    std::vector<uint64_t> tick_ms;   // monotonic time of each tick
    size_t ticks() const { return tick_ms.size(); }
};

class PlayoutRecorder {
public:
    explicit PlayoutRecorder(MediaStream &ms) : ms_(ms) {}
    // The first tick falls now.
    void start();
    // Plays every frame that is due (two 10 ms ticks each); call it often
    // (every millisecond or so).
    void poll();
    size_t frames() const { return out.ticks() / 2; }

    PlayedAudio out;

private:
    MediaStream &ms_;
    TickSchedule schedule_;
};

// Runs the libre loop until `sender` has sent everything and the recorder has
// played `extra_frames` more frames, or `timeout_ms` passes. Returns whether it finished.
bool play_through(ImpairedSender &sender, PlayoutRecorder &rec, size_t extra_frames,
                  uint64_t timeout_ms);

// Frame index each tick played (-1: no frame pitch heard, e.g. silence).
std::vector<int64_t> played_frames(const PlayedAudio &rec, const ImpairedSender &sender);

// What the playing of frames [from, to) looked like.
struct PlayoutReading {
    size_t delivered = 0;        // frames the network delivered
    size_t unplayed = 0;         // delivered but never heard (dropped as late, or lost inside)
    std::optional<double> median_delay_ms;   // due time to first playing, over the frames heard
    double late_share() const { return delivered ? double(unplayed) / double(delivered) : 0; }
};
PlayoutReading read_playout(const PlayedAudio &rec, const ImpairedSender &sender,
                            const std::vector<int64_t> &played, uint32_t from, uint32_t to);

// Silent stretches of at least `min_ms` between ticks [from_tick, to_tick),
// in ms, counted only once something was heard.
std::vector<double> silent_gaps(const PlayedAudio &rec, size_t from_tick, size_t to_tick,
                                double min_ms = 40);
// The first tick that played frame `index` or a later one; ticks() when none did.
size_t first_tick_playing(const std::vector<int64_t> &played, uint32_t index);
