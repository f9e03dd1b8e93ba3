// mixer.cpp: mix-minus for the local conference and the single focused call.
#include "mixer.h"

#include <algorithm>
#include <array>

namespace {

int16_t clamp16(int32_t v)
{
    return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

bool mix_is_member(const MixFlags &f)
{
    return f.started && !f.held && (f.focused || f.conference);
}

void mix_minus(const int16_t *mic, std::span<const MixLeg> legs, int16_t *speaker, size_t samples)
{
    samples = std::min(samples, MIX_MAX_SAMPLES);
    // total = every party; each tx is total minus its own party, plus the mic.
    std::array<int32_t, MIX_MAX_SAMPLES> total{};
    for (const MixLeg &leg : legs) {
        if (!leg.rx)
            continue;
        for (size_t i = 0; i < samples; ++i)
            total[i] += leg.rx[i];
    }
    if (speaker) {
        for (size_t i = 0; i < samples; ++i)
            speaker[i] = clamp16(total[i]);
    }
    for (const MixLeg &leg : legs) {
        if (!leg.tx)
            continue;
        for (size_t i = 0; i < samples; ++i) {
            int32_t v = total[i];
            if (leg.rx)
                v -= leg.rx[i];
            if (mic)
                v += mic[i];
            leg.tx[i] = clamp16(v);
        }
    }
}
