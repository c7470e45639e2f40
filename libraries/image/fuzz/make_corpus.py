#!/usr/bin/env python3
"""Writes the seed corpus of the pixel converter fuzz target (see pixel_converters_fuzz.cpp for the input
layout): every pair index up to 1023 (more than the catalogue holds, so that every registered pair is
converted whatever its place), each with its own geometry, flags, line gap and filter, in 16 files of 64
cases. Run it from this folder after changing the input layout; it replaces those files and keeps the
inputs beside them, each a fault once found."""
import os
import random
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
WIDTHS = [1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 64]
HEIGHTS = [1, 2, 3, 4, 5, 8, 13]
FLAGS = [0x00, 0x10, 0x20, 0x40, 0x80, 0x30, 0xF0, 0x140, 0x110, 0x180, 0x101, 0x1F1, 0x001, 0x120]


def case(rng, index):
    width = WIDTHS[index % len(WIDTHS)]
    height = HEIGHTS[(index // 3) % len(HEIGHTS)]
    # Mostly whole images; now and then fewer pixels or lines than the image has.
    count = width if index % 5 else rng.randrange(width + 1)
    lines = height if index % 7 else rng.randrange(height + 1)
    flags = FLAGS[index % len(FLAGS)]
    gap = index % 4
    filter_byte = 0 if index % 3 else (1 | (rng.randrange(8) << 1) | (rng.randrange(16) << 4))
    data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 7, 32, 96])))
    return struct.pack("<HBBBBHBBH", index, width - 1, height - 1, count, lines, flags, gap, filter_byte,
                       len(data)) + data


def main():
    rng = random.Random(20261214)
    os.makedirs(CORPUS, exist_ok=True)
    for name in os.listdir(CORPUS):
        if name.startswith("pairs-"):
            os.remove(os.path.join(CORPUS, name))
    for file_index in range(16):
        cases = [case(rng, file_index * 64 + k) for k in range(64)]
        with open(os.path.join(CORPUS, "pairs-%02d" % file_index), "wb") as out:
            out.write(b"".join(cases))


if __name__ == "__main__":
    main()
