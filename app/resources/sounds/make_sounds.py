#!/usr/bin/env python3
"""Synthesises the program's two sounds as short, quiet 16-bit mono WAV files.

  make_sounds.py FOLDER    writes FOLDER/message_sound.wav and FOLDER/downokspund.wav
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
PEAK = 0.22          # about -13 dBFS: a notification, not an alarm


def bell(freq, start, length, total):
    """One soft mallet note: a sine with a little octave, quick attack, exponential decay."""
    out = [0.0] * total
    a = int(0.006 * RATE)
    for i in range(int(length * RATE)):
        n = int(start * RATE) + i
        if n >= total:
            break
        t = i / RATE
        env = min(1.0, i / a) * math.exp(-t * 7.0)
        out[n] += env * (math.sin(2 * math.pi * freq * t) + 0.18 * math.sin(4 * math.pi * freq * t))
    return out


def mix(parts, seconds):
    total = int(seconds * RATE)
    acc = [0.0] * total
    for freq, start, length in parts:
        for i, v in enumerate(bell(freq, start, length, total)):
            acc[i] += v
    top = max(abs(v) for v in acc) or 1.0
    fade = int(0.02 * RATE)
    for i in range(fade):
        acc[total - 1 - i] *= i / fade
    return [v / top * PEAK for v in acc]


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(round(v * 32767))) for v in samples))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    # A message: two rising notes, a fourth apart.
    write(os.path.join(folder, "message_sound.wav"), mix([(659.25, 0.0, 0.35), (880.0, 0.11, 0.45)], 0.55))
    # A download finished: a major arpeggio that comes to rest.
    write(os.path.join(folder, "downokspund.wav"),
          mix([(523.25, 0.0, 0.3), (659.25, 0.09, 0.3), (783.99, 0.18, 0.3), (1046.5, 0.27, 0.5)], 0.8))


if __name__ == "__main__":
    main()
