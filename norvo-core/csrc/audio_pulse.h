// audio_pulse.h: the local microphone and speaker on PulseAudio. Internal to
// the media files; every function here is called on the engine thread.
//
// A pa_threaded_mainloop owns the context and the two streams (16 kHz mono
// S16, PulseAudio converts to the device's format). The capture goes into a
// ring that the media clock empties one frame per tick; the media clock's
// frames go into a ring that the speaker empties at its own pace.
#pragma once

#include "media_stream.h"

#include <cstdint>

// Starts the PulseAudio loop and connects to the server (waits at most ~3 s).
// Returns an errno when no server can be reached.
int audio_pulse_init();
void audio_pulse_close();

// Opens (or reopens, when the pair differs) the playback and capture streams.
// A named device that fails falls back to the server's default.
void audio_pulse_open(const DevicePair &devices);
// Closes both streams; nothing is captured or played afterwards.
void audio_pulse_stop();
bool audio_pulse_is_open();

// The captured frame for this tick of the media clock (FRAME_SAMPLES samples);
// false when the tick must use silence (no device, device late or stalled).
// Frames the device piled up beyond a small cushion are dropped here.
bool audio_pulse_read_frame(int16_t *pcm);
// One frame toward the speaker (dropped when the output is 200 ms behind).
void audio_pulse_write_frame(const int16_t *pcm);
