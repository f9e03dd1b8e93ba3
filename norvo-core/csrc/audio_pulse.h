// audio_pulse.h: the local microphone and speaker on PulseAudio. Internal to
// the media files; every function here is called on the engine thread.
//
// A pa_threaded_mainloop owns the context and the two streams (16 kHz mono
// S16, PulseAudio converts to the device's format). Each 20 ms captured is
// announced on the engine's queue: the capture device is the media clock.
#pragma once

#include "media_stream.h"

#include <cstdint>

struct mqueue;

// Starts the PulseAudio loop and connects to the server (waits at most ~3 s).
// Every captured frame is announced by mqueue_push(mq, tick_id, nullptr).
// Returns an errno when no server can be reached.
int audio_pulse_init(struct mqueue *mq, int tick_id);
void audio_pulse_close();

// Opens (or reopens, when the pair differs) the playback and capture streams.
// A named device that fails falls back to the server's default.
void audio_pulse_open(const DevicePair &devices);
// Closes both streams; nothing is captured or played afterwards.
void audio_pulse_stop();
bool audio_pulse_is_open();

// One captured frame (FRAME_SAMPLES samples) when available.
bool audio_pulse_read_frame(int16_t *pcm);
// One frame toward the speaker (dropped when the output is 200 ms behind).
void audio_pulse_write_frame(const int16_t *pcm);
