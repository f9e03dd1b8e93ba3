// call_quality.h: per-call quality figures and an E-model estimate of the MOS.
//
// Pure code: the media stream gathers the inputs, these functions turn them into
// the figures shown to the user and sent upward as event text. Nothing here
// touches libre.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codecs.h"

// What our end measured in its playout, in 20 ms frames. Filled in at one place
// from MediaStats (media_quality in media_stream.cpp).
struct PlayoutCounts {
    uint64_t played = 0;      // frames played from decoded audio
    uint64_t concealed = 0;   // frames with nothing (or too little) to play
    uint64_t late = 0;        // packets that came after their playout time
    uint64_t lost = 0;        // packets that never came
};

// The far end's view of what we send, from its last RTCP report about our SSRC.
struct FarEndView {
    double fraction_lost_pct = 0;   // of its last interval
    int32_t cumulative_lost = 0;    // may go negative with duplicates (RFC 3550)
    double jitter_ms = 0;
};

struct CallQuality {
    std::optional<double> loss_pct;             // received, over the last interval
    std::optional<double> loss_total_pct;       // received, since the call began
    std::optional<double> jitter_ms;            // interarrival jitter of what we receive
    std::optional<double> rtt_ms;               // from the far end's LSR/DLSR
    std::optional<double> late_pct;             // late loss at our end, last interval
    uint64_t frames_concealed = 0;
    std::optional<FarEndView> far_end;
    std::optional<double> mos;                  // E-model estimate, 1..4.5
};

// Codec figures of the E-model: equipment impairment Ie and packet-loss
// robustness Bpl. G.711 with concealment: Ie 0, Bpl 25.1 (G.113 Appendix I).
// G.722 is scored on the narrowband scale too (the wideband E-model of G.107.1
// is not modelled), with the same Bpl.
struct CodecImpairment {
    double ie = 0;
    double bpl = 25.1;
};
CodecImpairment codec_impairment(CodecKind kind);

// G.107 delay impairment Idd for a one-way mouth-to-ear delay, in ms (0 up to 100 ms).
double delay_impairment(double one_way_ms);
// Effective equipment impairment for a random packet loss, in percent.
double loss_impairment(const CodecImpairment &codec, double loss_pct);
// R = 93.2 - Idd - Ie,eff (default values for everything else), clamped to 0..100.
double rating_factor(double one_way_ms, double loss_pct, const CodecImpairment &codec);
// The G.107 R-to-MOS cubic, clamped to 1..4.5.
double mos_from_rating(double r);

// The compact "key=value;..." text of the call-quality event: mos, loss_pct,
// jitter_ms, rtt_ms, late_pct, concealed, remote_loss_pct, remote_lost,
// remote_jitter_ms. A figure not yet known is left out.
std::string format_quality_event(const CallQuality &q);
// The French line logged at call end, e.g. "Qualité de l'appel : MOS 4,2 · perte
// 0,4 % · gigue 12 ms · aller-retour 38 ms · trames masquées 3".
std::string format_quality_summary(const CallQuality &q);

// What the media stream knows when asked for its figures.
struct QualityInputs {
    std::optional<double> loss_pct;        // received loss of the last closed interval
    std::optional<double> loss_total_pct;
    std::optional<double> jitter_ms;
    std::optional<double> rtt_ms;
    std::optional<FarEndView> far_end;
    PlayoutCounts playout;
    CodecKind codec = CodecKind::PCMU;
    double playout_delay_ms = 60;          // jitter buffer and playout, at our end
    double packet_ms = 20;                 // packetisation delay at the sender
};
// The figures, with the MOS once a reception interval was measured. The
// one-way delay is half the round trip (none while unknown) plus our playout
// and packetisation; the loss is the interval's network loss plus late loss.
CallQuality assess_quality(const QualityInputs &in);
