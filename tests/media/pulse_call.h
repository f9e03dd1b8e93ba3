// Test support for the local audio: a call stream toward a bare SRTP peer
// sending a tone, and a loop run that keeps the peer talking.
#pragma once

#include "media.h"
#include "media_support.h"

#include <vector>

// A call stream started toward a bare SRTP peer.
struct PeerCall {
    SrtpPeer peer;
    MediaStreamPtr ms;
    struct sa to_ms {};
    double freq;     // the tone the peer sends
    size_t sent = 0;

    PeerCall(const struct sa &local, double tone);
    void send_tick();
};

double steady_seconds();

// Runs the loop for `seconds` with every peer sending its tone, one frame per
// 20 ms of elapsed time (frames a late wake-up missed go at once, as the
// phone's own clock does); meanwhile records the speaker's monitor when
// `speaker` is given.
void talk(std::vector<PeerCall *> calls, double seconds, std::vector<int16_t> *speaker = nullptr);
