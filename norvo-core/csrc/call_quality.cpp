// call_quality.cpp: the E-model and the texts made from the figures.
#include "call_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// The bpl value must stay above zero, since loss_impairment divides by ppl + bpl, which is bpl
// alone when nothing was lost.
CodecImpairment codec_impairment(CodecKind kind)
{
    switch (kind) {
    case CodecKind::PCMU:
    case CodecKind::PCMA:
        return {0, 25.1};
    case CodecKind::G722:
        return {0, 25.0};
    }
    return {};
}

double delay_impairment(double one_way_ms)
{
    // Written as a negation so that NaN also returns 0. The curve below is 0 at exactly 100 ms, so
    // the rating doesn't jump there.
    if (!(one_way_ms > 100))
        return 0;
    // Doublings of the delay above 100 ms: 200 ms gives x = 1 and an impairment of about 3.0.
    const double x = std::log2(one_way_ms / 100);
    return 25 * (std::pow(1 + std::pow(x, 6), 1.0 / 6) - 3 * std::pow(1 + std::pow(x / 3, 6), 1.0 / 6) + 2);
}

double loss_impairment(const CodecImpairment &codec, double loss_pct)
{
    const double ppl = std::clamp(loss_pct, 0.0, 100.0);
    // Rises steeply at first, then flattens towards 95: for PCMU, 1 % loss costs 95 * 1 / 26.1,
    // about 3.6 points.
    return codec.ie + (95 - codec.ie) * ppl / (ppl + codec.bpl);
}

double rating_factor(double one_way_ms, double loss_pct, const CodecImpairment &codec)
{
    const double r = 93.2 - delay_impairment(one_way_ms) - loss_impairment(codec, loss_pct);
    return std::clamp(r, 0.0, 100.0);
}

double mos_from_rating(double r)
{
    if (r <= 0)
        return 1;
    if (r >= 100)
        return 4.5;
    // A rating of 93.2, with no delay or loss, gives about 4.41. For small ratings the cubic dips
    // just below 1 (about 0.99 at r = 5), hence the clamp.
    const double mos = 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6;
    return std::clamp(mos, 1.0, 4.5);
}

namespace {

void append_figure(std::string &out, const char *key, double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s%s=%.*f", out.empty() ? "" : ";", key, decimals, value);
    out += buf;
}

// French decimal comma, one decimal.
std::string french_decimal(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f", value);
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

std::string whole(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.0f", value);
    return buf;
}

}  // namespace

// A figure that was not measured leaves its key out instead of reading as zero; the concealed
// count is written in every case.
std::string format_quality_event(const CallQuality &q)
{
    std::string out;
    if (q.mos)
        append_figure(out, "mos", *q.mos, 2);
    if (q.loss_pct)
        append_figure(out, "loss_pct", *q.loss_pct, 2);
    if (q.jitter_ms)
        append_figure(out, "jitter_ms", *q.jitter_ms, 1);
    if (q.rtt_ms)
        append_figure(out, "rtt_ms", *q.rtt_ms, 1);
    if (q.late_pct)
        append_figure(out, "late_pct", *q.late_pct, 2);
    if (q.loss_total_pct)
        append_figure(out, "loss_total_pct", *q.loss_total_pct, 2);
    append_figure(out, "concealed", double(q.frames_concealed), 0);
    if (q.far_end) {
        append_figure(out, "remote_loss_pct", q.far_end->fraction_lost_pct, 2);
        append_figure(out, "remote_lost", q.far_end->cumulative_lost, 0);
        append_figure(out, "remote_jitter_ms", q.far_end->jitter_ms, 1);
    }
    return out;
}

std::string format_quality_summary(const CallQuality &q)
{
    std::string out = "Qualité de l'appel :";
    const char *sep = " ";
    auto add = [&](const std::string &part) {
        out += sep;
        out += part;
        sep = " · ";
    };
    if (q.mos)
        add("MOS " + french_decimal(*q.mos));
    // The whole call's loss says more at the end than the last interval's.
    if (q.loss_total_pct)
        add("perte " + french_decimal(*q.loss_total_pct) + " %");
    else if (q.loss_pct)
        add("perte " + french_decimal(*q.loss_pct) + " %");
    if (q.jitter_ms)
        add("gigue " + whole(*q.jitter_ms) + " ms");
    if (q.rtt_ms)
        add("aller-retour " + whole(*q.rtt_ms) + " ms");
    add("trames masquées " + std::to_string(q.frames_concealed));
    return out;
}

CallQuality assess_quality(const QualityInputs &in)
{
    CallQuality q;
    q.loss_pct = in.loss_pct;
    q.loss_total_pct = in.loss_total_pct;
    q.jitter_ms = in.jitter_ms;
    q.rtt_ms = in.rtt_ms;
    q.far_end = in.far_end;
    q.frames_concealed = in.playout.concealed;
    // Of 970 frames played, 20 late and 10 lost, 1000 were due, so late_pct is 2.0. It stays unset
    // when none came late.
    const uint64_t due = in.playout.played + in.playout.late + in.playout.lost;
    if (due > 0 && in.playout.late > 0)
        q.late_pct = 100.0 * double(in.playout.late) / double(due);
    // Without a loss figure there is no MOS, but the figures copied so far are still returned.
    if (!in.loss_pct)
        return q;
    // Half the round trip plus the local delays: 80 ms RTT, 60 ms playout and 20 ms packets make
    // 120 ms. An unknown RTT counts as 0, which can only raise the score.
    const double one_way = in.rtt_ms.value_or(0) / 2 + in.playout_delay_ms + in.packet_ms;
    // Late frames count as loss on top of the network's; loss_impairment caps the sum at 100.
    const double loss = *in.loss_pct + q.late_pct.value_or(0);
    q.mos = mos_from_rating(rating_factor(one_way, loss, codec_impairment(in.codec)));
    return q;
}
