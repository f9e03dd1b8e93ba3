// media_stream.h: one call's RTP stream (internal to the media files).
//
// The mixer drives a stream one frame at a time: stream_receive_frame() takes
// the next frame out of the playout buffer and decodes (or conceals) it, stream_send_frame()
// encodes and sends one (or an RFC 4733 event packet while a key is down).
#pragma once

#include "media.h"

#include <cstdint>
#include <string>

// The devices a stream asked for when it was allocated.
struct DevicePair {
    std::string playback;
    std::string capture;
};

const DevicePair &stream_devices(const MediaStream &ms);
// True once media_update() succeeded.
bool stream_started(const MediaStream &ms);
bool stream_held(const MediaStream &ms);
bool stream_sends(const MediaStream &ms);      // started and direction includes sending
bool stream_receives(const MediaStream &ms);   // started and direction includes receiving
void stream_set_conference(MediaStream &ms, bool member);

// How long the peer may stay silent on an established, unheld call, and how
// long nothing but SRTP failures may arrive, before the fail handler is called
// (defaults 30 s and 10 s; tests shorten them).
void stream_set_timeouts(MediaStream &ms, uint32_t silence_ms, uint32_t srtp_fail_ms);

// Next 20 ms frame (FRAME_SAMPLES at 16 kHz) from the peer into `pcm`; silence
// and false when nothing is due (buffer filling, loss, not receiving).
bool stream_receive_frame(MediaStream &ms, int16_t *pcm);
// Drops the next frame without decoding (a stream outside the mix keeps its
// buffer short this way).
void stream_skip_frame(MediaStream &ms);
// Encodes and sends one frame when the stream sends; a pending DTMF event
// packet goes instead of the audio. Null pcm sends silence.
void stream_send_frame(MediaStream &ms, const int16_t *pcm);

// Defined in media.cpp: the registry of live streams that the media clock
// drives. Called by media_alloc() and right before a stream is destroyed.
void media_registry_add(MediaStream *ms);
void media_registry_remove(MediaStream *ms);
// The devices set by media_set_devices(), given to each new stream.
const DevicePair &media_current_devices();
// Re-evaluates which streams are mixed and opens or closes the audio devices
// to match; called whenever a stream starts, is held or resumed.
void media_refresh_audio();
