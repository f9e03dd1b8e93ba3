// media.h: per-call media of the engine (RTP/RTCP with SDES-SRTP, codecs,
// adaptive playout buffer and loss concealment, RFC 4733 events) and the local audio (mixer, PulseAudio).
//
// Everything here runs on the engine thread (the thread running re_main);
// nothing may be called from another thread. Functions returning int return 0
// on success or an errno value, as libre does. One media clock (a libre timer
// on a monotonic schedule) steps every call each 20 ms, taking the capture
// device's frame of that tick or silence; calls run the same with no device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct sa;  // libre socket address

// Effective direction of a call's audio: our SDP direction AND the peer's,
// as sdp_media_dir() gives it. "Send" means we send RTP to the peer.
enum class MediaDir : uint8_t { Inactive, SendOnly, RecvOnly, SendRecv };

// One audio payload type of the negotiated session.
struct MediaFormat {
    uint8_t pt = 0;
    std::string_view codec;           // "G722", "PCMU" or "PCMA" (any letter case)
};

// Negotiated parameters, handed to media_update() after every offer/answer
// (first answer and every re-INVITE). The pointers are read during the call only.
struct MediaParams {
    std::string_view codec;           // the codec we send: "G722", "PCMU" or "PCMA" (any letter case)
    uint8_t pt = 0;                   // RTP payload type of that codec
    // Every audio format of the negotiated session: the peer may send any of
    // them and each is decoded. The send codec is always decoded too; names
    // we do not know are ignored.
    std::span<const MediaFormat> formats;
    // Packet time we send, in ms: 10 to 60 in steps of 10 (anything else: 20).
    // Received packets may have any length up to 60 ms whatever this says.
    uint32_t ptime_ms = 20;
    int telev_pt = -1;                // telephone-event payload type; -1 when the peer has none
    const struct sa *remote_rtp = nullptr;   // RTP destination (IP and port from the SDP)
    const struct sa *remote_rtcp = nullptr;  // RTCP destination; null means RTP port + 1
    std::string_view remote_key;      // base64 key+salt of the peer's a=crypto line
                                      // (AES_CM_128_HMAC_SHA1_80, 30 bytes once decoded)
    MediaDir dir = MediaDir::SendRecv;
};

// Reports a failure of a started stream that the signalling side must act on
// (the call cannot carry audio any more; ending it is the usual answer).
// `reason` is a French text ready to show. Called from a libre timer, never
// from inside a media_* call, so the handler may release the stream.
using media_fail_h = void(int err, const char *reason, void *arg);

// Reports a component that could not be set up by media_init(); the name is one
// of "g711", "g722", "srtp", "pulse", "auresamp", "mixminus" (in that order).
using media_component_h = void(const char *name, void *arg);

struct MediaStream;
struct MediaStreamDelete { void operator()(MediaStream *ms) const; };
using MediaStreamPtr = std::unique_ptr<MediaStream, MediaStreamDelete>;

// Engine start: sets up codecs, SRTP and the PulseAudio connection (in the
// order above) after libre_init. A component that fails is reported through
// `failed` and the rest goes on (no PulseAudio: calls run with silence).
// Returns 0, or an errno when even the media clock cannot run.
int media_init(media_component_h *failed, void *arg);

// Engine tear-down: closes the audio devices and stops the media clock. Every
// MediaStream must have been released before. Safe to call twice.
void media_close();

// Devices for calls that open audio afterwards (playback sink name, capture
// source name; empty or "default" = the server's default). A stream keeps the
// pair current at its media_alloc(); the audio devices follow the focused
// stream's pair (in conference, the pair of the first member).
void media_set_devices(std::string_view playback, std::string_view capture);

// Per call. Binds RTP (even port) and RTCP (port + 1) on `laddr`'s IP (the
// local address of the SIP transport; its port is ignored) and draws a fresh
// SRTP master key and salt. Nothing is sent before media_update().
int media_alloc(MediaStreamPtr &out, const struct sa *laddr, media_fail_h *fail_h, void *arg);

uint16_t media_rtp_port(const MediaStream &ms);
uint16_t media_rtcp_port(const MediaStream &ms);
// Our base64 key+salt (40 characters) for "a=crypto:<tag> AES_CM_128_HMAC_SHA1_80 inline:<key>".
// Stable for the stream's life (re-offers keep it).
std::string_view media_local_key(const MediaStream &ms);

// Starts the stream or applies a renegotiation. Returns EINVAL for a key that is
// not 30 bytes of base64 or a null remote_rtp, ENOTSUP for an unknown send
// codec; the stream then stays as it was. The SRTP receive state is rebuilt
// only when the peer's key changed; a send codec or payload type change resets
// the encoder. Received packets are authenticated per RTP source (SSRC): a new
// source is taken once one of its packets authenticates, and packets that do
// not authenticate are dropped and counted.
int media_update(MediaStream &ms, const MediaParams &params);

// Whether the call is established. Only then does the peer's silence count:
// an established call that neither side holds (no local hold, direction
// send-and-receive) and that received no authenticated RTP or RTCP for 30 s is
// reported to the fail handler (ETIMEDOUT, "Connexion perdue avec le
// correspondant"). The 30 s start again whenever the call leaves hold.
void media_set_established(MediaStream &ms, bool established);

// Local hold: a held stream leaves the mix (hears nothing, is not heard) and
// sends encoded silence while its direction allows sending. Independent of the
// direction given to media_update, so hold can take effect before the re-INVITE
// is answered.
void media_set_hold(MediaStream &ms, bool held);

// RFC 4733 events: key down of '0'-'9', '*', '#', 'A'-'D' (EINVAL otherwise;
// ENOTSUP when the peer has no telephone-event), then key up. The caller
// times the press; key up without a key down does nothing.
int media_dtmf_down(MediaStream &ms, char key);
void media_dtmf_up(MediaStream &ms);

// Mute of the local microphone toward every call (RTP keeps flowing with silence;
// in conference the parties still hear each other).
void media_set_mute(bool muted);

// The mix. Mixed streams = the focused stream plus every conference member,
// except held ones and streams not yet started. With mix-minus, each mixed
// stream sends microphone + every other mixed stream, and the speaker plays the
// sum of all mixed streams, at 16 kHz. Focus null = nothing focused.
// Releasing a stream removes it from both.
void media_set_focus(MediaStream *ms);
void media_set_conference(MediaStream &ms, bool member);
bool media_in_conference(const MediaStream &ms);

// Counters for diagnostics and tests.
struct MediaStats {
    uint64_t rtp_sent = 0;       // RTP packets sent (audio and events)
    uint64_t rtp_received = 0;   // RTP packets that passed SRTP authentication
    uint64_t srtp_dropped = 0;   // RTP/RTCP packets dropped by SRTP (failed authentication,
                                 // replay): never fatal while good packets arrive; 10 s of
                                 // nothing but failures ends the stream (fail handler)
    uint64_t frames_decoded = 0; // 20 ms ticks that played only audio decoded from the peer
    uint64_t frames_concealed = 0; // 20 ms ticks that played concealment (loss, late loss, or
                                 // the playout delay growing); ticks before the first packet
                                 // or during a long silence of the peer play silence, uncounted
    // Receive quality, per RTP packet of the peer (for call-quality figures):
    uint64_t frames_late = 0;    // came after their play time: dropped, heard as concealment
    uint64_t frames_lost = 0;    // never came (sequence numbers the playout passed over)
    uint64_t packets_duplicate = 0; // the same sequence number again (dropped)
    uint64_t frames_dropped = 0; // played packets discarded to shrink the playout delay
    uint64_t playout_resyncs = 0; // fresh playout starts: new SSRC or payload type, or a
                                 // sequence/timestamp jump (> 100 packets or > 2 s)
    uint32_t playout_delay_ms = 0;  // current wait of the quickest packets in the playout buffer
    uint32_t playout_target_ms = 0; // delay the playout buffer aims at (20..200 ms), from jitter
    uint64_t ssrc_changes = 0;   // the peer's RTP source changed (new SSRC authenticated)
    uint64_t rtcp_received = 0;  // RTCP packets that passed SRTCP authentication
};
MediaStats media_stats(const MediaStream &ms);
