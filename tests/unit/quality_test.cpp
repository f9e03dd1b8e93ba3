// How the engine's quality figures read: parsing its text, the rating, bars,
// tooltip and the cause named for a degraded call.
#include "quality/quality.h"

#include <gtest/gtest.h>

using namespace norvo;

TEST(QualityFigures, ParsesTheEngineTextAndSkipsWhatItCannotRead)
{
    // One string mixes figures that can be read with several kinds of damage: a word, a number too
    // large for a double, an empty field, a field with no equals sign and the unlisted key future.
    // remote_jitter_ms stands last, so its value shows that parsing carried on past all of them.
    const QualityFigures q =
        parse_quality_figures("mos=4.21;loss_pct=0.39;jitter_ms=12.3;rtt_ms=38.4;concealed=3;future=7;"
                              "late_pct=abc;remote_loss_pct=1e400;;noequals;remote_jitter_ms=2");
    EXPECT_EQ(q.mos, 4.21);
    EXPECT_EQ(q.loss_pct, 0.39);
    EXPECT_EQ(q.jitter_ms, 12.3);
    EXPECT_EQ(q.rtt_ms, 38.4);
    EXPECT_EQ(q.concealed, 3);
    EXPECT_FALSE(q.late_pct) << "not a number";
    EXPECT_FALSE(q.remote_loss_pct) << "out of range";
    EXPECT_EQ(q.remote_jitter_ms, 2);
    // Empty text gives a value equal to a default-built one, in which no figure is set.
    EXPECT_EQ(parse_quality_figures(""), QualityFigures{});
}

TEST(QualityFigures, RatingBarsTooltipAndDegradedCause)
{
    // The bars follow the MOS alone: 3.8 keeps three bars even where 6 % loss makes the rating
    // "mauvaise", and without a MOS there are none. The cause is named only in the "mauvaise"
    // rows. Its loss adds late packets to lost ones, 0.4 + 0.4 = 0,8 %, while the tooltip shows
    // lost ones only. Its delay is half the round trip, 840 / 2 = 420 ms. 4.35 prints as 4,3
    // because the nearest double lies just below it.
    const struct {
        const char *text;
        int bars;
        const char *tooltip;
        const char *degraded;
    } cases[] = {
        {"", 0, "Qualité : inconnue", ""},
        {"loss_pct=0", 0, "Qualité : inconnue · perte 0,0 %", ""},
        {"mos=4.21;loss_pct=0.4;jitter_ms=12.4;rtt_ms=38",
         4, "Qualité : bonne (MOS 4,2) · perte 0,4 % · gigue 12 ms · aller-retour 38 ms", ""},
        {"mos=4.35", 5, "Qualité : bonne (MOS 4,3)", ""},
        {"mos=3.7;loss_pct=1.5;jitter_ms=20", 3, "Qualité : moyenne (MOS 3,7) · perte 1,5 % · gigue 20 ms", ""},
        // 5 % loss is poor whatever the MOS says.
        {"mos=3.8;loss_pct=6;jitter_ms=10;rtt_ms=40", 3,
         "Qualité : mauvaise (MOS 3,8) · perte 6,0 % · gigue 10 ms · aller-retour 40 ms",
         "Qualité de la communication dégradée : perte de paquets 6 %"},
        {"mos=2.9;loss_pct=0.5;late_pct=0.3;jitter_ms=45;rtt_ms=60", 1,
         "Qualité : mauvaise (MOS 2,9) · perte 0,5 % · gigue 45 ms · aller-retour 60 ms",
         "Qualité de la communication dégradée : gigue 45 ms"},
        {"mos=3.0;loss_pct=0.2;jitter_ms=5;rtt_ms=840", 1,
         "Qualité : mauvaise (MOS 3,0) · perte 0,2 % · gigue 5 ms · aller-retour 840 ms",
         "Qualité de la communication dégradée : délai 420 ms"},
        {"mos=3.0;loss_pct=0.4;late_pct=0.4", 1, "Qualité : mauvaise (MOS 3,0) · perte 0,4 %",
         "Qualité de la communication dégradée : perte de paquets 0,8 %"},
    };
    for (const auto &c : cases) {
        const QualityFigures q = parse_quality_figures(c.text);
        EXPECT_EQ(quality_bars(q), c.bars) << c.text;
        EXPECT_EQ(quality_tooltip(q), c.tooltip) << c.text;
        EXPECT_EQ(degraded_text(q), c.degraded) << c.text;
    }
}

TEST(QualityFigures, JsonRoundsAndLeavesUnknownFiguresNull)
{
    EXPECT_TRUE(quality_json(std::nullopt).is_null());
    // MOS and loss keep one decimal, while jitter and round trip become whole numbers with a half
    // going up: 12.5 gives 13. The keys come out in alphabetical order, so the text can be
    // compared whole.
    EXPECT_EQ(quality_json(parse_quality_figures("mos=4.2499;loss_pct=0.361;jitter_ms=12.5;rtt_ms=37.6")).dump(),
              R"j({"jitter_ms":13,"loss_pct":0.4,"mos":4.2,"rtt_ms":38})j");
    // A loss of zero is a known figure and stays 0.0; null is kept for figures the text did not
    // give.
    EXPECT_EQ(quality_json(parse_quality_figures("loss_pct=0")).dump(),
              R"j({"jitter_ms":null,"loss_pct":0.0,"mos":null,"rtt_ms":null})j");
}
