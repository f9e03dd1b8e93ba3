// loss_concealment.cpp: pitch waveform substitution (see loss_concealment.h).
#include "loss_concealment.h"

#include <algorithm>
#include <cmath>

namespace {

// Pitch between 66 and 200 Hz: periods of 5 to 15 ms.
size_t min_pitch(const Concealer &c) { return c.rate / 200; }
size_t max_pitch(const Concealer &c) { return c.rate * 15 / 1000; }
size_t ms_samples(const Concealer &c, size_t ms) { return c.rate / 1000 * ms; }

int16_t to_sample(double v)
{
    return int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}

void keep(Concealer &c, const int16_t *pcm, size_t n)
{
    std::vector<int16_t> &h = c.history;
    if (n >= h.size()) {
        std::copy(pcm + (n - h.size()), pcm + n, h.begin());
    }
    else {
        std::copy(h.begin() + std::ptrdiff_t(n), h.end(), h.begin());
        std::copy(pcm, pcm + n, h.end() - std::ptrdiff_t(n));
    }
}

// The lag that best repeats the last 10 ms of history (normalised
// cross-correlation over the pitch range).
size_t find_pitch(const Concealer &c)
{
    const std::vector<int16_t> &h = c.history;
    const size_t end = h.size(), w = ms_samples(c, 10);
    size_t best = max_pitch(c);
    double best_score = -1e300;
    for (size_t lag = min_pitch(c); lag <= max_pitch(c); ++lag) {
        double xy = 0, yy = 1;
        for (size_t k = end - w; k < end; ++k) {
            xy += double(h[k]) * h[k - lag];
            yy += double(h[k - lag]) * h[k - lag];
        }
        const double score = xy / std::sqrt(yy);
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

// Sample `i` of the repeated segment (the last `periods` pitch periods of the
// history at the start of the loss). Its last quarter period fades into the
// audio that came before the segment, whose successor is the segment's first
// sample, so looping around is seamless.
double segment_at(const Concealer &c, size_t periods, size_t i)
{
    const std::vector<int16_t> &h = c.history;
    const size_t len = periods * c.pitch, q = std::max<size_t>(1, c.pitch / 4);
    const size_t start = h.size() - len;
    i %= len;
    const double v = h[start + i];
    if (i + q < len)
        return v;
    const double w = double(len - i) / double(q + 1);   // 1 -> 0 over the tail
    return w * v + (1 - w) * h[start - len + i];
}

double gain_at(const Concealer &c, size_t lost)
{
    const size_t ten = ms_samples(c, 10);
    if (lost < ten)
        return 1.0;
    return std::max(0.0, 1.0 - 0.2 * double(lost - ten) / double(ten));
}

// The next concealed sample; advances the loss.
double next_synthetic(Concealer &c)
{
    const size_t ten = ms_samples(c, 10);
    const size_t periods = std::min<size_t>(3, 1 + c.lost / ten);
    double v = segment_at(c, periods, c.phase);
    // A longer segment starts: fade from the shorter one over a quarter period.
    const size_t q = std::max<size_t>(1, c.pitch / 4);
    const size_t into = c.lost % ten;
    if (periods > 1 && c.lost < 3 * ten && into < q) {
        const double w = double(into + 1) / double(q + 1);
        v = w * v + (1 - w) * segment_at(c, periods - 1, c.phase);
    }
    v *= gain_at(c, c.lost);
    ++c.lost;
    c.phase = (c.phase + 1) % (6 * c.pitch);   // a multiple of 1, 2 and 3 periods: the phase carries over
    return v;
}

}  // namespace

Concealer concealer_make(uint32_t rate)
{
    Concealer c;
    c.rate = std::max<uint32_t>(rate, 8000);
    c.history.assign(ms_samples(c, 60), 0);
    return c;
}

void conceal_fill(Concealer &c, int16_t *pcm, size_t n)
{
    if (c.lost == 0) {
        // Too little real audio to take a period from: silence.
        if (c.filled < 3 * max_pitch(c) + max_pitch(c) / 4) {
            std::fill(pcm, pcm + n, int16_t{0});
            return;
        }
        c.pitch = find_pitch(c);
        c.phase = 0;
    }
    for (size_t k = 0; k < n; ++k)
        pcm[k] = to_sample(next_synthetic(c));
    // What was played joins the history when real audio resumes (the
    // segment is read from the history as it was when the loss began).
    c.concealed.insert(c.concealed.end(), pcm, pcm + n);
    if (c.concealed.size() > c.history.size())
        c.concealed.erase(c.concealed.begin(),
                          c.concealed.end() - std::ptrdiff_t(c.history.size()));
}

void conceal_receive(Concealer &c, int16_t *pcm, size_t n)
{
    if (c.lost > 0) {
        // A quarter period, and 4 ms more for each 10 ms lost, at most 10 ms.
        const size_t ola = std::min({c.pitch / 4 + ms_samples(c, 4) * (c.lost / ms_samples(c, 10)),
                                     ms_samples(c, 10), n});
        for (size_t k = 0; k < ola; ++k) {
            const double w = double(k + 1) / double(ola + 1);
            pcm[k] = to_sample(w * pcm[k] + (1 - w) * next_synthetic(c));
        }
        c.lost = 0;
        keep(c, c.concealed.data(), c.concealed.size());
        c.concealed.clear();
    }
    keep(c, pcm, n);
    c.filled = std::min(c.filled + n, c.history.size());
}

void conceal_splice(int16_t *next, const int16_t *dropped, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        const double w = double(k + 1) / double(n + 1);
        next[k] = to_sample(w * next[k] + (1 - w) * dropped[k]);
    }
}
