/*
 * Ties a media stream and a bare SRTP peer together over loopback, then runs the loop while the
 * peer's tone is paced by the steady clock. A recorder thread can capture the speaker's monitor
 * meanwhile.
 */
#include "pulse_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

PeerCall::PeerCall(const struct sa &local, double tone) : peer(CodecKind::G722, 9), freq(tone)
{
    EXPECT_EQ(media_alloc(ms, &local, nullptr, nullptr), 0);
    // Each end needs the other's SRTP key and address: the peer gets them here, the stream through
    // media_update() below.
    peer.set_sender_key(std::string(media_local_key(*ms)));
    sa_set_str(&to_ms, "127.0.0.1", media_rtp_port(*ms));
    MediaParams p;
    p.codec = "G722";
    p.pt = 9;
    p.remote_rtp = &peer.address();
    p.remote_key = peer.key_b64();
    EXPECT_EQ(media_update(*ms, p), 0);
}

void PeerCall::send_tick()
{
    int16_t pcm[FRAME_SAMPLES];
    fill_tone(pcm, FRAME_SAMPLES, freq, 8000, sent++ * FRAME_SAMPLES);
    peer.send_frame(pcm, to_ms);
}

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void talk(std::vector<PeerCall *> calls, double seconds, std::vector<int16_t> *speaker)
{
    std::atomic<bool> recorded{speaker == nullptr};
    std::thread recorder;
    if (speaker) {
        recorder = std::thread([&] {
            *speaker = record_source("spk.monitor", seconds - 0.3);
            recorded = true;
        });
    }
    const uint64_t end = tmr_jiffies() + uint64_t(seconds * 1000);
    const double start = steady_seconds();
    size_t sent = 0;
    run_loop(uint64_t(seconds * 1000) + 5000, 20, [&] {
        // Fifty frames a second: at 0.1 s `due` is 5, so if 3 have gone, this wake-up sends two.
        for (const size_t due = size_t((steady_seconds() - start) * 50); sent < due; ++sent) {
            for (PeerCall *c : calls)
                c->send_tick();
        }
        // Also waits for the recorder, which starts out as done when no speaker is wanted.
        return tmr_jiffies() >= end && recorded;
    });
    if (recorder.joinable())
        recorder.join();
}
