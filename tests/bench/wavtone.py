#!/usr/bin/python3
"""Dominant frequency of a recorded 16-bit PCM WAV file (stdlib only).

As a module:

    from wavtone import analyse, wait_for_wav
    path = wait_for_wav(folder, "*-dec.wav", min_seconds=1.0, timeout=10)
    info = analyse(path)          # info.freq, info.rms, info.rate, info.seconds

As a command:

    wavtone.py FILE [--expect HZ [--tolerance HZ]] [--min-rms N] [--min-share S]

prints "FILE: RATE Hz, N ch, S s, rms R, dominant F Hz (share P)" and exits 1
when the dominant frequency is not within tolerance of HZ, the signal is
quieter than --min-rms, or the tone holds less than --min-share of the power.

The first channel is analysed. The first SKIP seconds (default 0.2) are left
out, where codecs and jitter buffers settle; the rest is cut into windows of
4096 samples (Hann), whose power spectra are summed. "share" is the fraction
of the total power within +-2 bins of the peak: close to 1 for a clean tone.
"""
import argparse
import cmath
import glob
import math
import os
import struct
import sys
import time
import wave

WINDOW = 4096


class ToneInfo:
    def __init__(self, rate, channels, seconds, rms, freq, share):
        self.rate, self.channels, self.seconds = rate, channels, seconds
        self.rms, self.freq, self.share = rms, freq, share

    def __str__(self):
        return "%d Hz, %d ch, %.2f s, rms %.0f, dominant %.1f Hz (share %.2f)" % (
            self.rate, self.channels, self.seconds, self.rms, self.freq, self.share)


def read_samples(path):
    """(rate, channels, first-channel samples) of a 16-bit PCM WAV."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError("%s: %d-byte samples, only 16-bit PCM is handled" % (path, w.getsampwidth()))
        rate, ch, n = w.getframerate(), w.getnchannels(), w.getnframes()
        raw = w.readframes(n)
    count = len(raw) // 2
    samples = struct.unpack("<%dh" % count, raw[:count * 2])[::ch]
    return rate, ch, samples


def _fft(x):
    """In-place iterative radix-2 FFT of a list of complex numbers (len = power of 2)."""
    n = len(x)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            x[i], x[j] = x[j], x[i]
    size = 2
    while size <= n:
        step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        for start in range(0, n, size):
            w = 1
            for k in range(start, start + half):
                t = w * x[k + half]
                x[k + half] = x[k] - t
                x[k] = x[k] + t
                w *= step
        size *= 2
    return x


def analyse(path, skip=0.2, max_windows=16):
    rate, ch, s = read_samples(path)
    s = s[int(skip * rate):]
    seconds = len(s) / rate if rate else 0.0
    if len(s) < WINDOW:
        raise ValueError("%s: only %.2f s of audio after the first %.1f s" % (path, seconds, skip))
    rms = math.sqrt(sum(v * v for v in s) / len(s))
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (WINDOW - 1)) for i in range(WINDOW)]
    power = [0.0] * (WINDOW // 2)
    starts = range(0, len(s) - WINDOW + 1, WINDOW)
    stride = max(1, len(starts) // max_windows)
    for start in list(starts)[::stride][:max_windows]:
        spectrum = _fft([complex(s[start + i] * hann[i]) for i in range(WINDOW)])
        for k in range(1, WINDOW // 2):  # bin 0 (DC) is not a tone
            power[k] += abs(spectrum[k]) ** 2
    peak = max(range(1, WINDOW // 2), key=lambda k: power[k])
    # parabolic interpolation on the log power around the peak
    freq_bin = float(peak)
    if 1 < peak < WINDOW // 2 - 1:
        a, b, c = (math.log(power[peak + d] + 1e-12) for d in (-1, 0, 1))
        den = a - 2 * b + c
        if den:
            freq_bin += 0.5 * (a - c) / den
    total = sum(power) or 1.0
    share = sum(power[max(1, peak - 2):peak + 3]) / total
    return ToneInfo(rate, ch, seconds + skip, rms, freq_bin * rate / WINDOW, share)


def wav_seconds(path):
    try:
        with wave.open(path, "rb") as w:
            return w.getnframes() / float(w.getframerate())
    except (wave.Error, EOFError, OSError):
        return 0.0


def wait_for_wav(folder, pattern="*-dec.wav", min_seconds=1.0, timeout=10.0):
    """Polls FOLDER for the newest file matching PATTERN whose WAV header says it
    holds at least MIN_SECONDS (the header is completed when the call ends)."""
    end = time.monotonic() + timeout
    while True:
        files = sorted(glob.glob(os.path.join(folder, pattern)), key=os.path.getmtime)
        if files and wav_seconds(files[-1]) >= min_seconds:
            return files[-1]
        if time.monotonic() > end:
            found = ", ".join("%s (%.2f s)" % (f, wav_seconds(f)) for f in files) or "none"
            raise TimeoutError("no %s in %s with >= %.1f s of audio after %.0f s; found: %s"
                               % (pattern, folder, min_seconds, timeout, found))
        time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser(description="Dominant frequency of a 16-bit WAV file.")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--expect", type=float, help="expected frequency in Hz")
    ap.add_argument("--tolerance", type=float, default=15.0, help="allowed deviation in Hz (15)")
    ap.add_argument("--min-rms", type=float, default=0.0, help="minimum RMS level")
    ap.add_argument("--min-share", type=float, default=0.0, help="minimum share of the power at the peak")
    ap.add_argument("--skip", type=float, default=0.2, help="seconds left out at the start (0.2)")
    a = ap.parse_args()
    ok = True
    for path in a.files:
        try:
            info = analyse(path, skip=a.skip)
        except (ValueError, wave.Error, EOFError, OSError) as e:
            print("wavtone: %s" % e, file=sys.stderr)
            ok = False
            continue
        print("%s: %s" % (path, info))
        if a.expect is not None and abs(info.freq - a.expect) > a.tolerance:
            print("wavtone: %s: expected %.0f Hz +-%.0f" % (path, a.expect, a.tolerance), file=sys.stderr)
            ok = False
        if info.rms < a.min_rms:
            print("wavtone: %s: rms %.0f below %.0f" % (path, info.rms, a.min_rms), file=sys.stderr)
            ok = False
        if info.share < a.min_share:
            print("wavtone: %s: tone share %.2f below %.2f" % (path, info.share, a.min_share), file=sys.stderr)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
