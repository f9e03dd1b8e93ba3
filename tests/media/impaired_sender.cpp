#include "impaired_sender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>

namespace {

constexpr double TONE_AMPLITUDE = 8000;

// The extra delay of one packet, 0 to `max_ms`.
uint64_t draw_jitter(std::mt19937_64 &rng, uint32_t max_ms, JitterShape shape)
{
    if (max_ms == 0)
        return 0;
    std::uniform_real_distribution<double> u(0, 1);
    if (shape == JitterShape::Uniform)
        return uint64_t(std::lround(u(rng) * max_ms));
    // Pareto with shape 1.5 and a scale of a tenth of the maximum, less the
    // scale, so most packets are barely late and a few reach the cap.
    const double scale = max_ms / 10.0;
    const double x = scale / std::pow(1 - u(rng), 1 / 1.5) - scale;
    return uint64_t(std::lround(std::min(x, double(max_ms))));
}

// A jump of the sequence number that libre's SRTP follows on both sides: its
// receiver drops a packet more than half the sequence space ahead, and takes
// one at least half of it behind as a roll-over. So the jump goes well back
// across a roll-over when the numbers are high, far forward otherwise.
uint16_t reset_seq(uint16_t seq)
{
    return seq >= 40000 ? uint16_t(seq - 40000) : uint16_t(seq + 20000);
}

}  // namespace

double frame_pitch(uint32_t index)
{
    return 500 + 100.0 * (index % PITCH_COUNT);
}

uint64_t monotonic_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ImpairedSender::ImpairedSender(SrtpPeer &peer, const struct sa &dst, std::vector<Impairment> script,
                               uint64_t seed, CodecKind codec)
    : peer_(peer), dst_(dst)
{
    tmr_init(&tmr_);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    CodecPtr enc = codec_alloc(codec);
    uint16_t seq = 50000;   // high, so a sequence reset can roll over
    uint32_t ts = uint32_t(rng());
    uint32_t ssrc = 0x5eed0000u | uint32_t(seed & 0xffff);
    double phase = 0;
    uint32_t burst_left = 0;
    for (const Impairment &step : script) {
        const uint32_t first = uint32_t(frames_.size());
        stretch_starts_.push_back(first);
        if (step.ssrc_change) {
            ssrc += 0x01010101;
            seq = uint16_t(rng() % 30000);
            ts = uint32_t(rng());
        }
        else if (step.seq_reset) {
            seq = reset_seq(seq);
            ts = uint32_t(rng());
        }
        // Bursts of 3 frames on average: starting one at this rate loses `burst_loss` of them.
        const double burst_start = step.burst_loss / (3 * (1 - step.burst_loss));
        for (uint32_t i = 0; i < step.frames; ++i) {
            SentFrame f;
            f.index = uint32_t(frames_.size());
            f.seq = seq++;
            f.ts = ts;
            ts += RTP_TS_STEP;
            f.ssrc = ssrc;
            if (burst_left == 0 && step.burst_loss > 0 && u(rng) < burst_start)
                burst_left = 2 + uint32_t(rng() % 3);
            if (burst_left > 0) {
                f.lost = true;
                --burst_left;
            }
            else if (step.loss > 0 && u(rng) < step.loss) {
                f.lost = true;
            }
            // A tone of the frame's pitch, its phase carried across frames.
            int16_t pcm[FRAME_SAMPLES];
            const double w = 2 * M_PI * frame_pitch(f.index) / MIX_RATE;
            for (int16_t &s : pcm) {
                s = int16_t(TONE_AMPLITUDE * std::sin(phase));
                phase = std::fmod(phase + w, 2 * M_PI);
            }
            std::vector<uint8_t> payload(MAX_PAYLOAD);
            payload.resize(codec_encode(*enc, pcm, payload.data()));
            payloads_.push_back(std::move(payload));

            const uint64_t due = 20 * uint64_t(f.index), stall_end = 20 * uint64_t(first) + step.stall_ms;
            uint64_t at = due + draw_jitter(rng, step.jitter_ms, step.shape);
            if (due < stall_end)
                at = std::max(at, stall_end);
            send_offset_ms_.push_back(at);
            frames_.push_back(f);
        }
        // Reordering: a packet leaves right after the one behind it.
        for (uint32_t i = first; i + 1 < frames_.size(); ++i) {
            if (step.reorder > 0 && u(rng) < step.reorder) {
                send_offset_ms_[i] = std::max(send_offset_ms_[i], send_offset_ms_[i + 1] + 1);
                ++i;
            }
        }
    }
    stretch_starts_.push_back(uint32_t(frames_.size()));
    for (uint32_t i = 0; i < frames_.size(); ++i) {
        if (!frames_[i].lost)
            order_.push_back(i);
    }
    // Same send time: in stream order (a stall's burst goes out in order).
    std::stable_sort(order_.begin(), order_.end(),
                     [&](uint32_t a, uint32_t b) { return send_offset_ms_[a] < send_offset_ms_[b]; });
}

ImpairedSender::~ImpairedSender()
{
    tmr_cancel(&tmr_);
}

void ImpairedSender::start()
{
    start_ms_ = monotonic_ms();
    for (SentFrame &f : frames_) {
        f.due_ms = start_ms_ + 20ull * f.index;
        f.planned_ms = start_ms_ + send_offset_ms_[f.index];
    }
    send_due();
}

void ImpairedSender::on_timer(void *arg)
{
    static_cast<ImpairedSender *>(arg)->send_due();
}

void ImpairedSender::send_due()
{
    const uint64_t now = monotonic_ms();
    while (next_ < order_.size() && start_ms_ + send_offset_ms_[order_[next_]] <= now) {
        SentFrame &f = frames_[order_[next_++]];
        const std::vector<uint8_t> &p = payloads_[f.index];
        peer_.send_payload_as(p.data(), p.size(), f.seq, f.ts, f.ssrc, peer_.audio_pt(), dst_);
        f.sent_ms = now;
    }
    schedule();
}

void ImpairedSender::schedule()
{
    if (done())
        return;
    const uint64_t at = start_ms_ + send_offset_ms_[order_[next_]], now = monotonic_ms();
    tmr_start(&tmr_, at > now ? at - now : 0, on_timer, this);
}

size_t ImpairedSender::lost_in(uint32_t from, uint32_t to) const
{
    to = std::min<uint32_t>(to, uint32_t(frames_.size()));
    size_t n = 0;
    for (uint32_t i = from; i < to; ++i)
        n += frames_[i].lost;
    return n;
}

size_t ImpairedSender::loss_runs_in(uint32_t from, uint32_t to, size_t run) const
{
    to = std::min<uint32_t>(to, uint32_t(frames_.size()));
    size_t runs = 0, len = 0;
    for (uint32_t i = from; i <= to; ++i) {
        if (i < to && frames_[i].lost) {
            ++len;
            continue;
        }
        runs += len >= run;
        len = 0;
    }
    return runs;
}
