/*
 * Reads the engine's text of figures into a QualityFigures, then derives from it a rating, bars,
 * French texts and a JSON value. rate_quality decides between poor, fair and good, and both the
 * tooltip and the degraded warning start from its answer. A figure that was not received stays
 * empty through parsing and shows as left out or null; the rating and the cause count it as zero,
 * except the MOS, without which there is no rating. No state is kept between calls.
 */
#include "quality/quality.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace norvo {

namespace {

constexpr double POOR_MOS = 3.1;
constexpr double GOOD_MOS = 4.0;
constexpr double POOR_LOSS_PCT = 5;
// A jitter or a one-way delay beyond these is a cause worth naming.
constexpr double HIGH_JITTER_MS = 30;
constexpr double HIGH_DELAY_MS = 150;

// Points into q itself, so the caller writes the figure in place.
std::optional<double> *field(QualityFigures &q, std::string_view key)
{
    if (key == "mos") return &q.mos;
    if (key == "loss_pct") return &q.loss_pct;
    if (key == "jitter_ms") return &q.jitter_ms;
    if (key == "rtt_ms") return &q.rtt_ms;
    if (key == "late_pct") return &q.late_pct;
    if (key == "concealed") return &q.concealed;
    if (key == "remote_loss_pct") return &q.remote_loss_pct;
    if (key == "remote_jitter_ms") return &q.remote_jitter_ms;
    return nullptr;
}

std::optional<double> parse_number(std::string_view s)
{
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed, which refuses "12ms" and an empty value. from_chars also
    // accepts "inf" and "nan", hence the finite check.
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string one_decimal(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f", v);
    std::string s = buf;
    for (char &c : s)
        if (c == '.')
            c = ',';
    return s;
}

std::string whole(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.0f", v);
    return buf;
}

// Loss shown as a whole number from 1 % on ("6 %"), one decimal below ("0,4 %").
std::string loss_text(double pct)
{
    // The threshold is tested before rounding: 0.96 gives "1,0 %", 1.4 gives "1 %".
    return (pct >= 1 ? whole(pct) : one_decimal(pct)) + " %";
}

}  // namespace

QualityFigures parse_quality_figures(std::string_view text)
{
    QualityFigures q;
    while (!text.empty()) {
        const size_t end = text.find(';');
        const std::string_view item = text.substr(0, end);
        // Without a further ";" the item was the whole rest, and the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::optional<double> *slot = field(q, item.substr(0, eq));
        if (!slot)
            continue;
        // With a repeated key the last readable value wins: "mos=4.1;mos=x" keeps 4.1.
        if (auto v = parse_number(item.substr(eq + 1)))
            *slot = v;
    }
    return q;
}

std::optional<QualityRating> rate_quality(const QualityFigures &q)
{
    if (!q.mos)
        return std::nullopt;
    // Loss of 5 % makes a call poor even at MOS 4.2, for which quality_bars, reading the MOS
    // alone, gives 4 bars.
    if (*q.mos < POOR_MOS || q.loss_pct.value_or(0) >= POOR_LOSS_PCT)
        return QualityRating::Poor;
    return *q.mos >= GOOD_MOS ? QualityRating::Good : QualityRating::Fair;
}

const char *quality_rating_name(QualityRating rating)
{
    switch (rating) {
    case QualityRating::Good: return "bonne";
    case QualityRating::Fair: return "moyenne";
    case QualityRating::Poor: return "mauvaise";
    }
    return "";
}

int quality_bars(const QualityFigures &q)
{
    if (!q.mos)
        return 0;
    const double mos = *q.mos;
    // The steps at 4.0 and 3.1 equal GOOD_MOS and POOR_MOS; change them together.
    if (mos >= 4.3) return 5;
    if (mos >= 4.0) return 4;
    if (mos >= 3.6) return 3;
    if (mos >= 3.1) return 2;
    return 1;
}

std::string quality_tooltip(const QualityFigures &q)
{
    std::string out = "Qualité : ";
    // A rating exists only when the MOS does, so q.mos can be dereferenced here.
    if (const auto rating = rate_quality(q))
        out += std::string(quality_rating_name(*rating)) + " (MOS " + one_decimal(*q.mos) + ")";
    else
        out += "inconnue";
    if (q.loss_pct)
        out += " · perte " + one_decimal(*q.loss_pct) + " %";
    if (q.jitter_ms)
        out += " · gigue " + whole(*q.jitter_ms) + " ms";
    if (q.rtt_ms)
        out += " · aller-retour " + whole(*q.rtt_ms) + " ms";
    return out;
}

std::string degraded_cause(const QualityFigures &q)
{
    // An empty rating also differs from Poor, so an unknown MOS names no cause.
    if (rate_quality(q) != QualityRating::Poor)
        return {};
    // Late packets count as lost. Loss 4 and late 2 score 3, ahead of jitter 45 (1.5) and a round
    // trip of 840 (delay 420, 2.8): "perte de paquets 6 %".
    const double loss = q.loss_pct.value_or(0) + q.late_pct.value_or(0);
    const double jitter = q.jitter_ms.value_or(0);
    const double delay = q.rtt_ms.value_or(0) / 2;
    // Each cause against the level where it starts to hurt; the worst one is named.
    const double loss_score = loss / 2;
    const double jitter_score = jitter / HIGH_JITTER_MS;
    const double delay_score = delay / HIGH_DELAY_MS;
    // Loss wins a tie with either score, and jitter wins one with delay.
    if (jitter_score > loss_score && jitter_score >= delay_score)
        return "gigue " + whole(jitter) + " ms";
    if (delay_score > loss_score && delay_score > jitter_score)
        return "délai " + whole(delay) + " ms";
    return "perte de paquets " + loss_text(loss);
}

std::string degraded_text(const QualityFigures &q)
{
    const std::string cause = degraded_cause(q);
    return cause.empty() ? std::string() : "Qualité de la communication dégradée : " + cause;
}

nlohmann::json quality_json(const std::optional<QualityFigures> &q)
{
    if (!q)
        return nullptr;
    nlohmann::json out = nlohmann::json::object();
    // 4.168 becomes 42 tenths, then 4.2.
    auto tenths = [&](const char *key, const std::optional<double> &v) {
        out[key] = v ? nlohmann::json(std::round(*v * 10) / 10) : nlohmann::json(nullptr);
    };
    auto whole_number = [&](const char *key, const std::optional<double> &v) {
        // llround yields an integer, so the JSON reads 12 and not 12.0.
        out[key] = v ? nlohmann::json(std::llround(*v)) : nlohmann::json(nullptr);
    };
    tenths("mos", q->mos);
    tenths("loss_pct", q->loss_pct);
    whole_number("jitter_ms", q->jitter_ms);
    whole_number("rtt_ms", q->rtt_ms);
    return out;
}

}  // namespace norvo
