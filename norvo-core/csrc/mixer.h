// mixer.h: the local mix of calls, microphone and speaker (pure functions).
// Internal to the media files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// What decides whether a call takes part in the local mix.
struct MixFlags {
    bool started = false;     // negotiated and running
    bool held = false;        // held by us
    bool focused = false;     // the call the user is talking on
    bool conference = false;  // member of the local conference
};

// A call is mixed when it runs, is not held by us, and is either the focused
// call or a conference member.
bool mix_is_member(const MixFlags &f);

// One mixed party for one frame.
struct MixLeg {
    const int16_t *rx = nullptr;   // what the party said (a frame), null = silence
    int16_t *tx = nullptr;         // where to put what it must hear, null = not needed
};

// Mix-minus over `samples` samples: each leg's tx gets the microphone plus every
// other leg's rx (never its own), the speaker gets the sum of every leg's rx.
// Sums are taken in 32 bits and clamped to the 16-bit range once. A null mic
// (muted, no device) is silence; a null speaker is skipped. At most
// MIX_MAX_SAMPLES samples per call.
constexpr size_t MIX_MAX_SAMPLES = 960;
void mix_minus(const int16_t *mic, std::span<const MixLeg> legs, int16_t *speaker, size_t samples);
