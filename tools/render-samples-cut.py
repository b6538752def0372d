#!/usr/bin/env python3
"""Finds where a rendered drum hit starts and ends.

usage: render-samples-cut.py MONO.f32 RATE MAX_SECONDS

Reads raw 32-bit float mono samples and prints three sample counts for sox's
trim and fade: the start (the first sample within 50 dB of the peak, so the
sample begins at the hit), the length (up to the last sample within 60 dB of
the peak, at most MAX_SECONDS) and the fade-out length. A tail that reaches
-60 dB on its own needs only a short fade against a click; a tail cut at
MAX_SECONDS is still ringing and gets a quarter of the length to die away.
"""
import array
import sys

START_RATIO = 10 ** (-50 / 20)
END_RATIO = 10 ** (-60 / 20)
SHORT_FADE_SECONDS = 0.02


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    path, rate, max_seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    peak = max(map(abs, samples), default=0.0)
    if peak == 0.0:
        sys.exit(f"{path}: the render is silent")

    start = next(i for i, v in enumerate(samples) if abs(v) >= peak * START_RATIO)
    end = max(i for i, v in enumerate(samples) if abs(v) >= peak * END_RATIO) + 1
    length = end - start
    max_length = int(max_seconds * rate)
    if length > max_length:
        length, fade = max_length, max_length // 4
    else:
        fade = min(int(SHORT_FADE_SECONDS * rate), length // 4)
    print(start, length, fade)


if __name__ == "__main__":
    main()
