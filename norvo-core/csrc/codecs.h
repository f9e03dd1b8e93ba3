// codecs.h: the call codecs behind one frame interface. Internal to the media files.
//
// Every codec takes and gives 16 kHz mono audio, the mix rate, in frames of
// 20 ms (320 samples) or in packets of 10 to 60 ms; G.711 resamples to and from
// 8 kHz inside. All three codecs run an 8 kHz RTP clock (G.722's RTP clock is
// 8000 although it codes 16 kHz audio) and code 8 bytes per millisecond, so a
// payload of N bytes holds 2N samples and advances the timestamp by N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

constexpr uint32_t MIX_RATE = 16000;
constexpr size_t FRAME_SAMPLES = 320;      // 20 ms at MIX_RATE
constexpr uint32_t RTP_TS_STEP = 160;      // RTP clock ticks per 20 ms frame
constexpr size_t MAX_PAYLOAD = 160;        // one encoded 20 ms frame (G.722 and G.711)
constexpr uint32_t MAX_PTIME_MS = 60;      // longest packet sent or decoded
constexpr size_t MAX_PACKET_SAMPLES = MIX_RATE / 1000 * MAX_PTIME_MS;   // 960
constexpr size_t MAX_PACKET_PAYLOAD = MAX_PACKET_SAMPLES / 2;           // 480 bytes

enum class CodecKind : uint8_t { G722, PCMU, PCMA };

struct CodecState;
struct CodecStateDelete { void operator()(CodecState *c) const; };
using CodecPtr = std::unique_ptr<CodecState, CodecStateDelete>;

// "G722", "PCMU", "PCMA" in any letter case; false for anything else.
bool parse_codec_name(std::string_view name, CodecKind &kind);
const char *codec_name(CodecKind kind);

// Encoder and decoder state for one call; null when out of memory.
CodecPtr codec_alloc(CodecKind kind);
CodecKind codec_kind(const CodecState &c);

// Encodes one frame (FRAME_SAMPLES samples) into `out` (MAX_PAYLOAD bytes);
// returns the payload length.
size_t codec_encode(CodecState &c, const int16_t *pcm, uint8_t *out);

// Encodes `n` samples (even, at most MAX_PACKET_SAMPLES) into `out`
// (n / 2 bytes); returns the payload length.
size_t codec_encode_samples(CodecState &c, const int16_t *pcm, size_t n, uint8_t *out);

// Decodes one payload of any length into at most `max` samples (the payload
// is cut to what fits); returns the number of samples written.
size_t codec_decode_samples(CodecState &c, const uint8_t *payload, size_t len, int16_t *pcm,
                            size_t max);

// Fills `n` samples (even, at most MAX_PACKET_SAMPLES) where audio was lost,
// from what the decoder played before (concealment at the codec's own rate,
// then the same upsampling as decoded G.711). The next decoded payload is
// cross-faded in from it.
void codec_conceal_samples(CodecState &c, int16_t *pcm, size_t n);

// Decodes one payload into one frame. A payload shorter or longer than 20 ms
// gives what it holds, zero-padded or cut to FRAME_SAMPLES. Returns the number
// of samples that came from the payload.
size_t codec_decode(CodecState &c, const uint8_t *payload, size_t len, int16_t *pcm);
