#!/usr/bin/env python3
"""Compares the samples of a PGM/PPM file with those of a reference PGM of the same shape.

Prints "exact", "N% differ" or why they cannot be compared; a colour file is taken through its
first channel (the peers' renderers give grey pixels as equal R, G, B).
Usage: compare_pixels.py FILE REFERENCE
"""
import sys


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    samples = data[at + 1:]
    if magic == b"P6":
        samples = samples[0::3]
    elif magic != b"P5":
        raise ValueError(f"{magic!r} is not a binary grey or colour map")
    if maxval != 255:
        raise ValueError(f"maximum value {maxval}")
    return width, height, samples[:width * height]


def main():
    try:
        w, h, got = read_pnm(sys.argv[1])
        rw, rh, want = read_pnm(sys.argv[2])
    except (OSError, ValueError, IndexError) as problem:
        print(f"not comparable ({problem})")
        return
    if (w, h) != (rw, rh):
        print(f"size {w}x{h}")
        return
    if got == want:
        print("exact")
        return
    differ = sum(1 for a, b in zip(got, want) if a != b) + abs(len(got) - len(want))
    print(f"{100.0 * differ / len(want):.1f}% differ")


if __name__ == "__main__":
    main()
