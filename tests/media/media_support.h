// Test support for the media tests: tones and their measurement, the libre
// loop, a bare SRTP peer on loopback, and a private sound server.
#pragma once

#include "codecs.h"
#include "re_include.h"
#include "sound_server.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <functional>
#include <string>
#include <vector>

// A sine tone at 16 kHz (or `rate`), starting at sample `offset` (phase continuity).
void fill_tone(int16_t *out, size_t n, double freq, double amplitude, size_t offset,
               uint32_t rate = MIX_RATE);
// Frequency from the zero crossings of a signal; 0 for silence.
double estimate_frequency(const std::vector<int16_t> &s, uint32_t rate = MIX_RATE);
double rms(const std::vector<int16_t> &s);
// Amplitude of the `freq` component (a single-bin DFT): a tone of amplitude A gives ~A.
double tone_amplitude(const std::vector<int16_t> &s, double freq, uint32_t rate = MIX_RATE);
// The last `seconds` of a signal (all of it when shorter).
std::vector<int16_t> tail(const std::vector<int16_t> &s, double seconds, uint32_t rate = MIX_RATE);

// libre_init once for the process (the engine thread is the test's thread).
void ensure_libre();
// Runs the libre loop, calling step() every period_ms until it returns true or
// timeout_ms passes. Returns whether step() finished it.
bool run_loop(uint64_t timeout_ms, uint64_t period_ms, const std::function<bool()> &step);

// One RTP packet as it was on the wire, after SRTP decryption.
struct WirePacket {
    bool marker;
    uint8_t pt;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
    std::vector<uint8_t> payload;
};

// A minimal far end: one UDP socket on 127.0.0.1, its own SRTP key, no jitter
// buffer. Decrypts what it receives with the sender's key and keeps every packet;
// payloads of `audio_pt` are also decoded into `heard`.
class SrtpPeer {
public:
    SrtpPeer(CodecKind codec, uint8_t audio_pt);
    ~SrtpPeer();
    SrtpPeer(const SrtpPeer &) = delete;
    SrtpPeer &operator=(const SrtpPeer &) = delete;

    const struct sa &address() const { return addr_; }
    const std::string &key_b64() const { return key_b64_; }
    void set_sender_key(const std::string &b64);    // the stream's media_local_key
    void send_frame(const int16_t *pcm, const struct sa &dst);
    // Advances seq and timestamp as if a frame had been sent; sends nothing.
    void skip_frame();
    // Sends an already encoded payload with the given header fields; the
    // peer's own seq, timestamp and SSRC are left as they were.
    void send_payload_as(const uint8_t *payload, size_t len, uint16_t seq, uint32_t ts,
                         uint32_t ssrc, uint8_t pt, const struct sa &dst, bool marker = false);
    // Encodes one frame with the peer's encoder (for send_payload_as).
    size_t encode_frame(const int16_t *pcm, uint8_t *payload);

    uint16_t next_seq() const { return seq_; }
    uint32_t next_ts() const { return ts_; }
    uint32_t ssrc() const { return ssrc_; }
    uint8_t audio_pt() const { return audio_pt_; }

    std::vector<WirePacket> packets;
    std::vector<int16_t> heard;
    uint64_t dropped = 0;

private:
    static void on_recv(const struct sa *src, struct mbuf *mb, void *arg);
    struct udp_sock *sock_ = nullptr;
    struct srtp *rx_ = nullptr;
    struct srtp *tx_ = nullptr;
    std::string key_b64_;
    CodecPtr enc_, dec_;
    uint8_t audio_pt_;
    uint16_t seq_ = 1000;
    uint32_t ts_ = 5000;
    uint32_t ssrc_ = 0x1234abcd;
    struct sa addr_ {};
};

// A private sound server (see sound_server.h) started at once: the kind
// NORVO_TEST_SOUND_SERVER names, with its null devices; stopped by its PIDs.
class PrivatePulse {
public:
    PrivatePulse() { ready_ = server_.start(); }
    bool ready() const { return ready_; }
    const std::string &log() const { return server_.log(); }
    SoundServerKind kind() const { return server_.kind(); }

private:
    PrivateSoundServer server_;
    bool ready_ = false;
};

// Plays a tone into a sink from its own thread until destroyed.
class TonePlayer {
public:
    TonePlayer(const char *sink, double freq, double amplitude);
    ~TonePlayer();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Records `seconds` of 16 kHz mono from a PulseAudio source (blocking, own thread).
std::vector<int16_t> record_source(const char *source, double seconds);
