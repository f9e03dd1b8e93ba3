// echo_canceller.h: echo cancellation, noise suppression and a high-pass
// filter on the microphone, from the webrtc audio processing library.
// Internal to the media files.
//
// Frames are the media clock's: 20 ms, 16 kHz mono, signed 16-bit
// (ECHO_FRAME_SAMPLES samples). The render side is what the speaker plays,
// after mixing; the capture side is the microphone before it is mixed into
// what the calls hear. A canceller is used by one thread at a time (the
// engine thread); nothing in it blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t ECHO_FRAME_SAMPLES = 320;

struct EchoCanceller;
struct EchoCancellerDelete { void operator()(EchoCanceller *ec) const; };
using EchoCancellerPtr = std::unique_ptr<EchoCanceller, EchoCancellerDelete>;

// A canceller, enabled; null when the library cannot be set up.
EchoCancellerPtr echo_canceller_alloc();

// Disabled: both process functions leave the audio alone and the library's
// state is released (no cost, in time or memory). Enabling again builds it
// from a fresh state; should that fail, the canceller stays disabled.
void echo_canceller_set_enabled(EchoCanceller &ec, bool enabled);
bool echo_canceller_enabled(const EchoCanceller &ec);

// Forgets what was learnt of the echo path and the noise: at the start of a
// call, whose devices and room may differ from the last one.
void echo_canceller_reset(EchoCanceller &ec);

// One frame played to the speaker. Call it for every frame played, in order,
// also while the microphone is muted, so the canceller keeps up with the
// echo path.
void echo_canceller_process_render(EchoCanceller &ec, const int16_t *frame);

// One microphone frame, cleaned in place.
void echo_canceller_process_capture(EchoCanceller &ec, int16_t *frame);
