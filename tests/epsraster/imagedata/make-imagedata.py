#!/usr/bin/python3
"""Writes the %ImageData fixtures beside this script.

Each file describes its picture in an %ImageData comment, in one mode, depth, encoding, extra
channel count and interleave, and stores the samples after the entry line as the comment says.
PostScript passes over those samples (a SubFileDecode of their length), then draws the same
picture with a plain level 1 image whose width only an interpreter can compute, so that
Ghostscript renders each file while a reader that runs no PostScript must take the comment.
Beside each file, NAME.expected.pnm is the picture the comment's samples give (the source
picture, or its JPEG as libjpeg decodes it). Pillow's own EPS files of the source complete the
set. Run by hand with Debian's python3 and python3-pil; the tests need only the files.
"""
import base64
import io
import os
import random

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 9, 6


def source_rgb():
    random.seed(11)
    return [tuple(random.randrange(256) for _ in range(3)) for _ in range(W * H)]


def grey_of(rgb):
    return [(r * 299 + g * 587 + b * 114 + 500) // 1000 for r, g, b in rgb]


def cmyk_of(rgb):
    return [(255 - r, 255 - g, 255 - b, (r + g) % 97) for r, g, b in rgb]


def bitmap_of(rgb):
    return [255 if (i % W + i // W) % 3 else 0 for i in range(len(rgb))]


def pack_bits(values):
    """1-bit rows padded to a byte, 1 for white (255)."""
    out = bytearray()
    for y in range(H):
        row = values[y * W:(y + 1) * W]
        for x in range(0, W, 8):
            byte = 0
            for k, v in enumerate(row[x:x + 8]):
                if v:
                    byte |= 0x80 >> k
            out.append(byte)
    return bytes(out)


def channel_rows(pixels, channels, pad):
    """Rows of samples: each pixel's `channels` samples, then `pad` extra ones."""
    rows = []
    for y in range(H):
        rows.append([list(pixels[y * W + x]) + [0x77] * pad for x in range(W)])
    return rows


def interleave(rows, line_interleaved):
    out = bytearray()
    for row in rows:
        if line_interleaved:
            for c in range(len(row[0])):
                out.extend(p[c] for p in row)
        else:
            for p in row:
                out.extend(p)
    return bytes(out)


def hex_lines(data, width=64):
    text = data.hex().upper()
    return "\n".join(text[i:i + width] for i in range(0, len(text), width)).encode() + b"\n"


def ascii85(data):
    text = base64.a85encode(data).decode()
    return ("\n".join(text[i:i + 64] for i in range(0, len(text), 64)) + "~>\n").encode()


def jpeg(pixels, mode):
    image = Image.new(mode, (W, H))
    image.putdata(pixels)
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=90)
    decoded = Image.open(io.BytesIO(buffer.getvalue()))
    decoded.load()
    return buffer.getvalue(), list(decoded.getdata())


def plain_image(expected, mode):
    """PostScript drawing `expected` (grey, RGB or CMYK tuples, or bitmap values) at one unit a
    sample; its width is computed from realtime, which no reader without an interpreter knows."""
    width = "realtime 0 mul %d add" % W
    matrix = "[%d 0 0 -%d 0 %d]" % (W, H, H)
    if mode == "bitmap":
        data, call = pack_bits(expected), "image"
        head = "%s %d 1 %s {currentfile row readhexstring pop}" % (width, H, matrix)
        row = (W + 7) // 8
    else:
        channels = {"grey": 1, "rgb": 3, "cmyk": 4}[mode]
        flat = bytes(v for p in expected for v in (p if isinstance(p, tuple) else (p,)))
        data = flat
        call = {1: "image", 3: "false 3 colorimage", 4: "false 4 colorimage"}[channels]
        head = "%s %d 8 %s {currentfile row readhexstring pop}" % (width, H, matrix)
        row = W * channels
    return ("/row %d string def\n%d %d scale\n%s %s\n" % (row, W, H, head, call)).encode() + hex_lines(data)


def write_case(name, comment_mode, depth, pad, line, encoding, pixels, expected_kind):
    channels = {1: 1, 3: 3, 4: 4}[comment_mode]
    expected = pixels
    if depth == 1:
        samples = pack_bits(pixels)
        block = (W + 7) // 8
    elif encoding in (3, 6):
        mode = {1: "L", 3: "RGB", 4: "CMYK"}[comment_mode]
        samples, expected = jpeg(pixels, mode)
        block = 1
    else:
        tuples = [p if isinstance(p, tuple) else (p,) for p in pixels]
        samples = interleave(channel_rows(tuples, channels, pad), line)
        block = W if line else 1
    if encoding == 1 or encoding == 3:
        stored = samples + b"\n"
    elif encoding == 2:
        stored = hex_lines(samples)
    else:
        stored = ascii85(samples)
    header = (
        "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %d %d\n"
        "%%ImageData: %d %d %d %d %d %d %d \"beginimage\"\n%%%%EndComments\n"
        "/beginimage { currentfile %d () /SubFileDecode filter flushfile } def\n"
        "beginimage\n" % (W, H, W, H, depth, comment_mode, pad, block, encoding, len(stored)))
    body = header.encode() + stored + plain_image(expected, expected_kind) + b"showpage\n"
    with open(os.path.join(HERE, name + ".eps"), "wb") as f:
        f.write(body)
    write_expected(name, expected, expected_kind)


def write_expected(name, expected, kind):
    path = os.path.join(HERE, name + ".expected.pnm")
    with open(path, "wb") as f:
        if kind in ("grey", "bitmap"):
            f.write(b"P5\n%d %d\n255\n" % (W, H))
            f.write(bytes(expected))
        elif kind == "rgb":
            f.write(b"P6\n%d %d\n255\n" % (W, H))
            f.write(bytes(v for p in expected for v in p))
        else:  # CMYK as four-sample PAM-like rows after a P7-free header of our own
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n"
                    % (W, H))
            f.write(bytes(v for p in expected for v in p))


def main():
    rgb = source_rgb()
    sets = {"grey": (1, grey_of(rgb)), "rgb": (3, rgb), "cmyk": (4, cmyk_of(rgb))}
    for kind, (mode, pixels) in sets.items():
        for encoding, label in ((1, "binary"), (2, "hex"), (7, "ascii85")):
            for pad in (0, 1):
                for line in ((False, True) if mode > 1 or pad else (False,)):
                    name = "%s-%s-pad%d-%s" % (kind, label, pad, "line" if line else "pixel")
                    write_case(name, mode, 8, pad, line, encoding, pixels, kind)
        for encoding, label in ((3, "jpeg"), (6, "jpeg85")):
            write_case("%s-%s" % (kind, label), mode, 8, 0, False, encoding, pixels, kind)
    bitmap = bitmap_of(rgb)
    for encoding, label in ((1, "binary"), (2, "hex")):
        write_case("bitmap-" + label, 1, 1, 0, False, encoding, bitmap, "bitmap")
    for mode, pixels in (("L", grey_of(rgb)), ("RGB", rgb), ("CMYK", cmyk_of(rgb))):
        image = Image.new(mode, (W, H))
        image.putdata(pixels)
        image.save(os.path.join(HERE, "pillow-%s.eps" % mode.lower()), "EPS")
        kind = {"L": "grey", "RGB": "rgb", "CMYK": "cmyk"}[mode]
        write_expected("pillow-%s" % mode.lower(), pixels, kind)


main()
