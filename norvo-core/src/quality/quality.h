// The call-quality figures the engine reports for each established call, and
// how they read to the user: a rating, five bars, a tooltip, and the one-line
// warning of a degraded call naming its main cause. Plain values and pure
// functions; the texts are French.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvo {

// Figures not yet known are empty.
struct QualityFigures {
    std::optional<double> mos;         // E-model estimate, 1 to 4.5
    std::optional<double> loss_pct;    // received packet loss, last interval
    std::optional<double> jitter_ms;
    std::optional<double> rtt_ms;      // round trip
    std::optional<double> late_pct;    // packets too late to play at our end
    std::optional<double> concealed;   // frames concealed so far
    std::optional<double> remote_loss_pct;   // what the far end loses of ours
    std::optional<double> remote_jitter_ms;

    bool operator==(const QualityFigures &) const = default;
};

// Reads the engine's "key=value;..." text. Unknown keys and values that are not
// finite numbers are skipped; the rest is kept.
QualityFigures parse_quality_figures(std::string_view text);

enum class QualityRating { Good, Fair, Poor };

// Poor: MOS below 3.1 or loss of 5 % or more; good: MOS 4.0 or more; fair
// between. Empty while the MOS is unknown.
std::optional<QualityRating> rate_quality(const QualityFigures &q);
// "bonne", "moyenne" or "mauvaise".
const char *quality_rating_name(QualityRating rating);
// 1 to 5 bars from the MOS (0 while unknown).
int quality_bars(const QualityFigures &q);
// "Qualité : bonne (MOS 4,2) · perte 0,4 % · gigue 12 ms · aller-retour 38 ms";
// figures not known are left out; "Qualité : inconnue" before any figure.
std::string quality_tooltip(const QualityFigures &q);
// When the call is poor, its main cause: "perte de paquets 6 %", "gigue 45 ms"
// or "délai 420 ms" (one-way, half the round trip); empty otherwise.
std::string degraded_cause(const QualityFigures &q);
// "Qualité de la communication dégradée : " + the cause.
std::string degraded_text(const QualityFigures &q);

// {"mos":4.2,"loss_pct":0.4,"jitter_ms":12,"rtt_ms":38}, each null until known
// (the whole value null before the first figures); MOS and loss to one
// decimal, jitter and round trip whole.
nlohmann::json quality_json(const std::optional<QualityFigures> &q);

}  // namespace norvo
