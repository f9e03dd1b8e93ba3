// Mix-minus and mix membership.
#include "mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Four samples are enough, as each test frame holds one constant value.
constexpr size_t N = 4;
std::vector<int16_t> frame(int16_t v) { return std::vector<int16_t>(N, v); }
}  // namespace

TEST(Mixer, EachPartyHearsMicAndOthersButNeverItself)
{
    // Each source has its own decimal digit, so a sum shows who is in it: 1101 is the mic, b and
    // c, without a.
    auto mic = frame(1), a = frame(10), b = frame(100), c = frame(1000);
    std::vector<int16_t> ta(N), tb(N), tc(N), spk(N);
    const MixLeg legs[] = {{a.data(), ta.data()}, {b.data(), tb.data()}, {c.data(), tc.data()}};
    mix_minus(mic.data(), legs, spk.data(), N);
    EXPECT_EQ(ta, frame(1 + 100 + 1000));
    EXPECT_EQ(tb, frame(1 + 10 + 1000));
    EXPECT_EQ(tc, frame(1 + 10 + 100));
    EXPECT_EQ(spk, frame(10 + 100 + 1000));   // the speaker never plays the mic back
}

TEST(Mixer, SumsClampInsteadOfWrapping)
{
    // In the first row b hears 30000 + 30000 = 60000, held at 32767 where wrapping would give
    // -5536. In the third, a must hear 60000 - 30000 = 30000; clamping the total before taking out
    // its own part would leave 2767.
    const struct { int16_t mic, a, b, ta, tb, spk; } cases[] = {
        {30000, 30000, -30000, 0, INT16_MAX, 0},
        {-30000, -30000, 30000, 0, INT16_MIN, 0},
        {0, 30000, 30000, 30000, 30000, INT16_MAX},
        {0, -30000, -30000, -30000, -30000, INT16_MIN},
    };
    for (const auto &c : cases) {
        auto mic = frame(c.mic), a = frame(c.a), b = frame(c.b);
        std::vector<int16_t> ta(N), tb(N), spk(N);
        const MixLeg legs[] = {{a.data(), ta.data()}, {b.data(), tb.data()}};
        mix_minus(mic.data(), legs, spk.data(), N);
        EXPECT_EQ(ta, frame(c.ta)) << c.mic << " " << c.a << " " << c.b;
        EXPECT_EQ(tb, frame(c.tb)) << c.mic << " " << c.a << " " << c.b;
        EXPECT_EQ(spk, frame(c.spk)) << c.mic << " " << c.a << " " << c.b;
    }
}

TEST(Mixer, MutedMicAndSilentPartiesContributeNothing)
{
    auto a = frame(500);
    // Filled with 9 so that an output left unwritten fails the checks, even where silence is
    // expected.
    std::vector<int16_t> ta(N, 9), tb(N, 9), spk(N, 9);
    // The second leg has no received audio but still has an output to fill.
    const MixLeg legs[] = {{a.data(), ta.data()}, {nullptr, tb.data()}};
    mix_minus(nullptr, legs, spk.data(), N);   // muted
    // With the mic muted and the other party silent, only its own voice is left, which it must not
    // hear.
    EXPECT_EQ(ta, frame(0));
    EXPECT_EQ(tb, frame(500));               // in conference the others still hear a
    EXPECT_EQ(spk, frame(500));
    const MixLeg receive_only[] = {{a.data(), nullptr}};
    mix_minus(frame(7).data(), receive_only, nullptr, N);   // no tx, no speaker: nothing written
}

TEST(Mixer, MembershipNeedsARunningUnheldFocusedOrConferenceCall)
{
    // A member must be started, not held, and either focused or in the conference. The third row
    // sets both of the last two to show that hold wins; the fourth does the same for a call not
    // yet started.
    const struct { MixFlags f; bool member; } cases[] = {
        {{true, false, true, false}, true},     // the focused call
        {{true, false, false, true}, true},     // a conference member
        {{true, true, true, true}, false},      // held: out of the mix
        {{false, false, true, true}, false},    // not negotiated yet
        {{true, false, false, false}, false},   // a waiting call
    };
    for (const auto &c : cases)
        EXPECT_EQ(mix_is_member(c.f), c.member)
            << c.f.started << c.f.held << c.f.focused << c.f.conference;
}
