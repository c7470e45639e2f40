#!/usr/bin/env python3
"""Writes the seed corpus of tap_readback_fuzz: the register images of the worked tap layouts (as the
grabber writes them), and a few that the read-back must refuse."""
import os
import struct

ENABLED, INTERLEAVED = 1 << 28, 1 << 26

# (name, tap control, line pitch, windowing X[4], windowing Y[4], taps, width word, height word)
CASES = [
    ("one-tap", ENABLED | INTERLEAVED | 1, 640, [640, 0, 0, 0], [480, 0, 0, 0], 1, 640, 480),
    ("two-segmented-rl", ENABLED | 1 << 9 | 3, 1024 | 1 << 29, [512, 512, 0, 0], [100, 100, 0, 0], 2,
     0x8000 | 512, 0x8000 | 100),
    ("two-above", ENABLED | 1 << 17 | 3, 640 | 1 << 26, [640, 640, 0, 0], [50, 50, 0, 0], 2, 640, 50),
    ("inside-tap-1", ENABLED | 2, 200 | 1 << 29, [600 << 16 | 200, 88 << 16 | 200, 0, 0], [10, 10, 0, 0], 2,
     0x8000 | 512, 10),
    ("time-multiplexed", ENABLED | INTERLEAVED | 2 << 30 | 3, 1280, [640, 640, 0, 0], [240, 240, 0, 0], 2,
     640, 240),
    ("refused-grid", ENABLED | 0xF, 1 << 29, [1, 1, 1, 1], [1, 1, 1, 1], 1, 4, 4),
    ("refused-three-two-per-row", ENABLED | 7, 1 << 29, [1, 1, 1, 1], [1, 1, 1, 1], 3, 4, 4),
    ("refused-eight", ENABLED | 0xF, 0, [1, 1, 1, 1], [1, 1, 1, 1], 8, 4, 4),
]


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, control, pitch, xs, ys, taps, width, height in CASES:
        data = struct.pack("<II4I4IHHH", control, pitch, *xs, *ys, taps, width, height)
        assert len(data) == 46
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
