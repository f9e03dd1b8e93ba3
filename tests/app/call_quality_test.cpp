// The quality indicator of the call workspace, fed by the engine's figures.
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace norvo {
namespace {

class CallQualityIndicator : public test::ScreenTest {};

TEST_F(CallQualityIndicator, ShowsTheFiguresAndNamesALastingPoorQuality)
{
    using namespace std::chrono_literals;
    start();
    rec.send({SipEvent::CallOutgoing{"c1", 0, "sip:102@pbx.example", ""}});
    send({SipEvent::CallEstablished{"c1", 0, "sip:102@pbx.example", "G722"}});
    EXPECT_TRUE(shown("Qualité : inconnue")) << "bars before the first figures";

    send({SipEvent::CallQuality{"c1", parse_quality_figures("mos=4.21;loss_pct=0.4;jitter_ms=12.2;rtt_ms=38")}});
    EXPECT_TRUE(shown("Qualité : bonne (MOS 4,2) · perte 0,4 % · gigue 12 ms · aller-retour 38 ms"));
    EXPECT_FALSE(shown("Qualité : inconnue"));

    send({SipEvent::CallQuality{"c1", parse_quality_figures("mos=3.6;loss_pct=6.2;jitter_ms=14;rtt_ms=40")}});
    EXPECT_TRUE(shown("Qualité : mauvaise (MOS 3,6) · perte 6,2 % · gigue 14 ms · aller-retour 40 ms"));
    EXPECT_FALSE(shown("Qualité de la communication dégradée : perte de paquets 6 %")) << "not yet 5 s";

    // Five seconds of poor quality later, the workspace says why.
    app->calls.legs[0].poor_since = *app->calls.legs[0].poor_since - 5s;
    frame();
    EXPECT_TRUE(shown("Qualité de la communication dégradée : perte de paquets 6 %"));

    // On hold, nothing is measured and neither is shown.
    send({SipEvent::CallQuality{"c1", parse_quality_figures("mos=4.3;loss_pct=0")}});
    EXPECT_FALSE(shown("Qualité de la communication dégradée : perte de paquets 6 %"));
    app->calls.legs[0].on_hold = true;
    frame();
    EXPECT_FALSE(shown("Qualité : bonne (MOS 4,3) · perte 0,0 %"));
}

}  // namespace
}  // namespace norvo
