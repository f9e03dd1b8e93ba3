// audio_pulse.h: the local microphone and speaker on PulseAudio. Internal to
// the media files; every function here is called on the engine thread.
//
// A pa_threaded_mainloop owns the context and the two streams (16 kHz mono
// S16, PulseAudio converts to the device's format). The capture goes into a
// ring that the media clock empties one frame per tick; each tick hands its
// frame to the speaker's stream, whose buffer is the speaker's queue.
//
// The server may be missing at start, restart or crash: the loop reconnects
// by itself (100 ms, doubling to 1 s between attempts) and reopens the streams
// the calls want, without the engine thread waiting for any of it.
#pragma once

#include "media_stream.h"

#include <cstdint>

// Starts the PulseAudio loop and connects to the server (waits at most ~3 s).
// Returns an errno when no server can be reached; the loop then keeps trying.
int audio_pulse_init();
void audio_pulse_close();
// Where reports go; null for nowhere. Kept across init and close.
void audio_pulse_set_report(media_audio_h *h, void *arg);

// Opens (or reopens, when the pair differs) the playback and capture streams.
// Never waits for the server: the streams come up on the loop's thread. A
// named device that fails falls back to the server's default for this call.
void audio_pulse_open(const DevicePair &devices);
// Closes both streams; nothing is captured or played afterwards.
void audio_pulse_stop();
// The calls want the devices (they may still be coming up, or the server be away).
bool audio_pulse_is_open();

// While the phone cancels its own echo (the default), call streams ask the
// server not to add its echo canceller on top. Open streams are reopened when
// the flag changes.
void audio_pulse_set_own_echo_canceller(bool on);

// The captured frame for this tick of the media clock (FRAME_SAMPLES samples);
// false when the tick must use silence (no device, device late or stalled).
// Frames the device piled up beyond a small cushion are dropped here.
bool audio_pulse_read_frame(int16_t *pcm);
// The capture as this tick finds it, for the media clock's phase: samples
// waiting in the ring, milliseconds since the newest piece landed (UINT64_MAX
// before the first) and that piece's size.
struct CaptureLevel {
    size_t waiting_samples = 0;
    uint64_t newest_age_ms = UINT64_MAX;
    size_t newest_samples = 0;
};
CaptureLevel audio_pulse_capture_level(uint64_t now_ms);
// One frame toward the speaker (dropped when the speaker holds 200 ms).
void audio_pulse_write_frame(const int16_t *pcm);

// Counters for diagnostics and tests.
struct AudioPulseStats {
    uint64_t connects = 0;          // times the context became ready
    uint64_t speaker_starts = 0;    // playback streams that reached the ready state
    uint64_t capture_starts = 0;    // capture streams that reached the ready state
    uint64_t speaker_underruns = 0; // the speaker's stream ran dry while playing
    // Delay held on either side, summed over the media clock's ticks while
    // the devices were open (divide by `ticks` for the mean): samples waiting
    // in the capture ring as the tick takes its frame, and samples the speaker
    // holds (our ring, its stream and device) once the tick's frame is in.
    uint64_t ticks = 0;
    uint64_t capture_queued_sum = 0;
    uint64_t playback_queued_sum = 0;
};
AudioPulseStats audio_pulse_stats();
