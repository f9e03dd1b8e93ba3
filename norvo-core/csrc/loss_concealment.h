// loss_concealment.h: packet-loss concealment by pitch waveform substitution.
//
// Runs at a codec's own rate (8 kHz for G.711, 16 kHz for G.722). Real audio
// passes through conceal_receive(), which keeps the recent history; a lost
// stretch is filled by conceal_fill() with the last pitch period(s) of that
// history, repeated: one period for the first 10 ms, then two, then three (a
// single period held long sounds buzzy), joined by overlap-add. After 10 ms
// the level falls by a fifth every 10 ms, reaching silence 60 ms into the loss.
// When real audio resumes, its first milliseconds are cross-faded from the
// continuation of the concealment (longer after a longer loss), so there is
// no click either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Concealer {
    uint32_t rate = 8000;
    std::vector<int16_t> history;   // the last samples played, newest last
    size_t filled = 0;              // how much of history holds real audio

    // During a loss (lost > 0):
    size_t lost = 0;                // samples concealed so far in this loss
    size_t pitch = 0;               // period in samples
    size_t periods = 1;             // periods in the repeated segment
    size_t phase = 0;               // read position in the repeated segment
    std::vector<int16_t> concealed; // what was filled in, kept once the loss ends
};

// A concealer for `rate` (8000 or 16000; any rate of 8 kHz or more works).
Concealer concealer_make(uint32_t rate);

// Real audio about to be played: smoothed in place after a loss, then kept.
void conceal_receive(Concealer &c, int16_t *pcm, size_t n);

// Fills `n` samples of a lost stretch.
void conceal_fill(Concealer &c, int16_t *pcm, size_t n);

// A splice where audio was dropped: `next` (n samples, in place) starts from
// `dropped`, the audio that was dropped, and turns into itself over the n
// samples, so the joint with what was played before is continuous.
void conceal_splice(int16_t *next, const int16_t *dropped, size_t n);
