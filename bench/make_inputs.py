#!/usr/bin/env python3
"""Writes the files bench/compare.sh measures, into the folder given as the first argument.

  grey.pgm           the W x H 8-bit grey picture every EPS file below holds
  grey.eps           the writer's layout: 120 upper-case digits a line, CR LF, every row
                     ending its own last line
  grey-78-lf.eps     78 digits a line, LF, rows ending mid-line (the digits run on across rows)
  grey-64-lower.eps  64 lower-case digits a line, CR LF, rows ending mid-line
  drawing.ps         about --drawing-mb MB of PostScript without an image: 400 definitions,
                     then many short drawing lines
  narrow.pgm         a 64 x (W x H / 64) picture: as many bytes as grey.pgm, in rows an
                     eighth of a line long (what each row costs)
  narrow.eps         the writer's layout of narrow.pgm
  chained.ps         the adversarial drawing: 498 chained definitions of 1600 padding tokens,
                     then 100000 lines naming the chain's head (some 2.8 MB)

Every grey*.eps file decodes to the bytes of grey.pgm, and narrow.eps to narrow.pgm's, so a converter's PGM output can be compared
with it byte for byte. Usage: make_inputs.py FOLDER [--width W] [--height H] [--drawing-mb N]
"""
import argparse
import math
import os
import random


def picture(width, height, seed=8):
    """As hard to compress as a grey photograph: a smooth field of several waves, drifting from
    row to row, with noise of 17 levels on every pixel (PNG's filters take the field away and
    leave the noise, some 4 bits a pixel; plain deflate keeps 93% of the bytes)."""
    rng = random.Random(seed)
    span = width + 2048
    field = bytes(int(112 + 50 * math.sin(i / 211.0) + 40 * math.sin(i / 53.0 + 1.0) +
                      20 * math.sin(i / 13.0)) for i in range(span))
    noise_levels = bytes((i * 17) >> 8 for i in range(256))  # 0 to 16
    rows = []
    for y in range(height):
        shift = int(300 * math.sin(y / 701.0) + 300 + y * 0.37) % (span - width)
        base = field[shift:shift + width]
        noise = rng.randbytes(width).translate(noise_levels)
        # the field stays within 8..236, so adding the two as numbers carries between no bytes
        total = int.from_bytes(base, "big") + int.from_bytes(noise, "big")
        rows.append(total.to_bytes(width, "big"))
    return rows


def prologue(width, height, newline):
    pw, ph = width * 1250 // 1000, height * 1250 // 1000
    lines = [
        "%!PS-Adobe-3.0 EPSF-3.0",
        f"%%TemplateBox:0 0 {width} {height}",
        f"%%BoundingBox: 0 0 {pw} {ph}",
        "%%PageOrigin:0 0",
        f"/width {width} def",
        f"/height {height} def",
        f"/pixwidth {pw} def",
        f"/pixheight {ph} def",
        "/picstr width string def",
        "/dopic {",
        "gsave",
        "width height 8",
        "[width 0 0 height neg 0 height]",
        "{currentfile picstr readhexstring pop}",
        "image",
        "grestore",
        "} def",
        "pixwidth pixheight scale",
        "dopic",
    ]
    return "".join(line + newline for line in lines).encode()


def trailer(newline):
    return f"%%Trailer{newline}showpage{newline}".encode()


def rows_as_own_lines(rows, digits_per_line, newline):
    """Each row's digits split into lines; a row's last line ends the row."""
    nl = newline.encode()
    out = []
    for row in rows:
        text = row.hex().upper().encode()
        for at in range(0, len(text), digits_per_line):
            out.append(text[at:at + digits_per_line])
            out.append(nl)
    return b"".join(out)


def rows_run_on(rows, digits_per_line, newline, upper):
    """All digits as one stream split into lines, so rows end mid-line."""
    nl = newline.encode()
    text = b"".join(rows).hex()
    text = (text.upper() if upper else text).encode()
    return nl.join(text[at:at + digits_per_line]
                   for at in range(0, len(text), digits_per_line)) + nl


def write_eps(path, width, height, body, newline):
    with open(path, "wb") as f:
        f.write(prologue(width, height, newline))
        f.write(body)
        f.write(trailer(newline))


def write_drawing(path, megabytes):
    """400 definitions and short drawing lines; no image operator anywhere."""
    rng = random.Random(400)
    head = ["%!PS-Adobe-3.0 EPSF-3.0", "%%BoundingBox: 0 0 612 792", "%%EndComments"]
    for k in range(400):
        head.append(f"/p{k} {{ {k % 7 + 1} setlinewidth moveto lineto stroke }} bind def")
    block = []
    for _ in range(4096):
        k = rng.randrange(400)
        block.append(f"{rng.randrange(612)} {rng.randrange(792)} "
                     f"{rng.randrange(612)} {rng.randrange(792)} p{k}")
    block = ("\n".join(block) + "\n").encode()
    target = megabytes * 1000 * 1000
    with open(path, "wb") as f:
        f.write(("\n".join(head) + "\n").encode())
        written = 0
        while written < target:
            f.write(block)
            written += len(block)
        f.write(b"showpage\n%%EOF\n")


def write_chained(path, definitions=498, pads=1600, lines=100000):
    """Definitions c0, c1, ... each naming the next (the last names nothing), each padded with
    tokens that name nothing, then lines naming c0: each line's search leads through the whole
    chain to nowhere."""
    with open(path, "wb") as f:
        f.write(b"%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 612 792\r\n")
        padding = "".join(f" p{k % 10}" for k in range(pads))
        for i in range(definitions):
            following = f"c{i + 1}" if i + 1 < definitions else "nothing"
            f.write(f"/c{i} {following}{padding} def\r\n".encode())
        f.write(b"c0\r\n" * lines)
        f.write(b"showpage\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--width", type=int, default=8000)
    parser.add_argument("--height", type=int, default=8000)
    parser.add_argument("--drawing-mb", type=int, default=100)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    w, h = args.width, args.height
    rows = picture(w, h)
    with open(os.path.join(args.folder, "grey.pgm"), "wb") as f:
        f.write(f"P5\n{w} {h}\n255\n".encode())
        f.write(b"".join(rows))
    write_eps(os.path.join(args.folder, "grey.eps"), w, h,
              rows_as_own_lines(rows, 120, "\r\n"), "\r\n")
    write_eps(os.path.join(args.folder, "grey-78-lf.eps"), w, h,
              rows_run_on(rows, 78, "\n", upper=True), "\n")
    write_eps(os.path.join(args.folder, "grey-64-lower.eps"), w, h,
              rows_run_on(rows, 64, "\r\n", upper=False), "\r\n")
    narrow_height = w * h // 64
    narrow = picture(64, narrow_height, seed=64)
    with open(os.path.join(args.folder, "narrow.pgm"), "wb") as f:
        f.write(f"P5\n64 {narrow_height}\n255\n".encode())
        f.write(b"".join(narrow))
    write_eps(os.path.join(args.folder, "narrow.eps"), 64, narrow_height,
              rows_as_own_lines(narrow, 120, "\r\n"), "\r\n")
    write_drawing(os.path.join(args.folder, "drawing.ps"), args.drawing_mb)
    write_chained(os.path.join(args.folder, "chained.ps"))


if __name__ == "__main__":
    main()
