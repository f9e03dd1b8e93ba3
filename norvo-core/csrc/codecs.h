// codecs.h: the call codecs behind one frame interface. Internal to the media files.
//
// Every codec takes and gives 20 ms of 16 kHz mono audio (320 samples), the mix
// rate; G.711 resamples to and from 8 kHz inside. All three codecs advance the
// RTP timestamp by 160 per frame (G.722's RTP clock is 8000 although it codes
// 16 kHz audio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

constexpr uint32_t MIX_RATE = 16000;
constexpr size_t FRAME_SAMPLES = 320;      // 20 ms at MIX_RATE
constexpr uint32_t RTP_TS_STEP = 160;      // RTP clock ticks per 20 ms frame
constexpr size_t MAX_PAYLOAD = 160;        // largest encoded frame (G.722 and G.711)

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

// Decodes one payload into one frame. A payload shorter or longer than 20 ms
// gives what it holds, zero-padded or cut to FRAME_SAMPLES. Returns the number
// of samples that came from the payload.
size_t codec_decode(CodecState &c, const uint8_t *payload, size_t len, int16_t *pcm);
