#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/): small PostScript-image
EPS files of every depth and spelling the reader handles, files at the reader's limits (line
length, definition count, token length, chains of definitions), binary EPS files around tiny
TIFF previews of every layout the sibling reads (palette, tiled, white-is-zero, the RGBA
conversion, compressed), large-image loads and save requests of a few shapes, the kernel's
refusals among them; for the command's readers, PNG of every colour type, depth and interlace,
PNM of every kind, and TIFFs of every layout above plus, where libtiff's tiffcp is installed,
each compression it writes (LZW, deflate, PackBits, CCITT G3 and G4, JPEG, YCbCr JPEG), tiles,
separate planes and two pages; for the command's raster EPS reader, the EPS files of its tests
(tests/epsraster/: the files common programs write, and the layouts and image data it reads);
and a small copy of the adversarial chained drawing that bench/make_inputs.py writes.

The seed corpora are exactly what this writes: each target's folder is made to hold these
files and no others (the seeds test checks fuzz/corpus against a fresh run). Inputs that fuzz
campaigns kept belong in fuzz/kept/<target>/, findings in fuzz/regressions/<target>/. Run from
anywhere; --into FOLDER writes the corpora there instead of fuzz/corpus."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "bench"))
import make_inputs  # noqa: E402  (the chained drawing's one definition)
CRLF = "\r\n"


def hex_rows(rows):
    return "".join("".join("%02X" % b for b in row) + "\n" for row in rows)


def ramp(width, height, bytes_per_row):
    return [bytes((x * 37 + y * 11) & 0xFF for x in range(bytes_per_row)) for y in range(height)]


PROC = "{currentfile picstr readhexstring pop}"


def literal_image(width, height, bits, bytes_per_row, operator="image"):
    rows = ramp(width, height, bytes_per_row)
    return ("%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %d %d\n/picstr %d string def\n"
            "%d %d %d [%d 0 0 -%d 0 %d]\n%s %s\n" %
            (width, height, bytes_per_row, width, height, bits, width, height, height, PROC,
             operator)) + hex_rows(rows) + "showpage\n"


def written_layout(width, height):
    """The layout the filter's own writer produces, CR LF line ends, 120 digits a line."""
    pw, ph = width * 1250 // 1000, height * 1250 // 1000
    lines = ["%!PS-Adobe-3.0 EPSF-3.0", "%%%%TemplateBox:0 0 %d %d" % (width, height),
             "%%%%BoundingBox: 0 0 %d %d" % (pw, ph), "%%PageOrigin:0 0",
             "/width %d def" % width, "/height %d def" % height, "/pixwidth %d def" % pw,
             "/pixheight %d def" % ph, "/picstr width string def", "/dopic {", "gsave",
             "width height 8", "[width 0 0 height neg 0 height]", PROC, "image", "grestore",
             "} def", "pixwidth pixheight scale", "dopic"]
    text = CRLF.join(lines) + CRLF
    for row in ramp(width, height, width):
        digits = "".join("%02X" % b for b in row)
        while len(digits) >= 120:
            text += digits[:120] + CRLF
            digits = digits[120:]
        text += digits + CRLF
    return text + "%%Trailer" + CRLF + "showpage" + CRLF


def defined_image():
    rows = ramp(6, 3, 18)
    return ("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 6 3\n"
            "/w 6 def\n/h 3 def\n/bps 8 def\n/str w 3 mul string def\n"
            "/rd {currentfile str readhexstring pop} bind def\n/ci /colorimage load def\n"
            "gsave\nw h bps [w 0 0 h neg 0 h] {rd} false 3 colorimage\n") + \
        hex_rows(rows) + "grestore\n"


def split_lines_image():
    rows = ramp(10, 3, 2)
    digits = "".join("%02X" % b for row in rows for b in row)
    broken = "\r\n".join(digits[i:i + 3] for i in range(0, len(digits), 3))
    return ("%!PS-Adobe-2.0 EPSF-1.2\n%%BoundingBox: 0 0 10 3\n/picstr 2 string def\n"
            "10 3 1\n[10 0 0 -3 0 3]\n{currentfile\npicstr readhexstring pop}\nimage\n" +
            broken + "\n")


def postscript_files():
    return {
        "gray8.eps": literal_image(4, 2, 8, 4),
        "gray1.eps": literal_image(10, 3, 1, 2),
        "gray4.eps": literal_image(5, 2, 4, 3),
        "rgb24.eps": literal_image(3, 2, 8, 9, "false 3 colorimage"),
        "cmyk32.eps": literal_image(2, 2, 8, 8, "false 4 colorimage"),
        "written.eps": written_layout(61, 3),
        "defined.eps": defined_image(),
        "split.eps": split_lines_image(),
        "short.eps": "%!PS\n",
    }


LINE_LIMIT = 5000  # characters a logical line may hold
PROC_LINE = "4 2 8 [4 0 0 -2 0 2] {currentfile picstr readhexstring pop} image"


def eps_with(body, width=4, height=2, bytes_per_row=4, picstr=True):
    """An EPS file: header, bounding box, `body` (ending in the image line), then the samples.
    Without `picstr` the file makes no definition of its own."""
    return ("%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %d %d\n" % (width, height) +
            ("/picstr %d string def\n" % bytes_per_row if picstr else "") + body +
            hex_rows(ramp(width, height, bytes_per_row)) + "showpage\n")


def padding(length):
    """Single-space-separated letters of exactly `length` characters (length >= 2)."""
    if length % 2 == 1:
        return "x " * (length // 2) + "x"
    return "x " * (length // 2 - 1) + "xx"


def limit_files():
    files = {}
    # Logical lines whose stored text is just below, at and just above the limit: the image
    # line itself, a definition and a comment.
    for length in (LINE_LIMIT - 2, LINE_LIMIT - 1, LINE_LIMIT, LINE_LIMIT + 1, LINE_LIMIT + 2):
        head, tail = "4 2 8 [4 0 0 -2 0 2] ", " image"
        files["line-image-%d.eps" % length] = eps_with(
            head + padding(length - len(head) - len(tail)) + tail + "\n")
        head, tail = "/w 4 ", " def"
        files["line-definition-%d.eps" % length] = eps_with(
            head + padding(length - len(head) - len(tail)) + tail + "\n" +
            PROC_LINE.replace("4 2 8", "w 2 8", 1) + "\n")
        files["line-comment-%d.eps" % length] = eps_with("%" + "c" * (length - 1) + "\n" +
                                                         PROC_LINE + "\n")
    # Around the size of the definition table: the width comes from the last definition.
    for count in (499, 500, 501):
        defs = "".join("/d%d 4 def\n" % k for k in range(1, count + 1))
        files["definitions-%d.eps" % count] = eps_with(
            defs + PROC_LINE.replace("4 2 8", "d%d 2 8" % count, 1) + "\n", picstr=False)
    # Names of 99 and 100 characters (a token holds 99), defined and used.
    for defined, used in ((99, 99), (100, 100), (99, 100), (100, 99)):
        files["token-%d-as-%d.eps" % (defined, used)] = eps_with(
            "/%s 4 def\n" % ("n" * defined) + PROC_LINE.replace("4 2 8", "n" * used + " 2 8", 1)
            + "\n")
    files["token-100-digits.eps"] = eps_with(PROC_LINE.replace("4 2 8", "9" * 100 + " 2 8", 1) +
                                             "\n")
    # Abbreviations of 11 characters (kept) and 12 (too long to be one).
    for length in (11, 12):
        name = "abcdefghijkl"[:length]
        files["abbreviation-%d.eps" % length] = eps_with(
            "/%s {bind def} bind def\n/w {4} %s\n" % (name, name) +
            PROC_LINE.replace("4 2 8", "w 2 8", 1) + "\n")
    # A chain of definitions as long as the table, and circles, for a dimension and for the
    # search for the operator.
    chain = "/a0 4 def\n" + "".join("/a%d a%d def\n" % (k, k - 1) for k in range(1, 500))
    files["chain-dimension-500.eps"] = eps_with(
        chain + PROC_LINE.replace("4 2 8", "a499 2 8", 1) + "\n", picstr=False)
    files["chain-dimension-circle.eps"] = eps_with("/a b def\n/b a def\n" +
                                                   PROC_LINE.replace("4 2 8", "a 2 8", 1) + "\n")
    search = "/q0 {%s} def\n" % PROC_LINE + "".join("/q%d {q%d} def\n" % (k, k - 1)
                                                     for k in range(1, 500))
    files["chain-search-500.eps"] = eps_with(search + "q499\n", picstr=False)
    files["chain-search-circle.eps"] = eps_with("/r {s} def\n/s {r} def\nr\n")
    # Rows longer than a logical line may be: 6000 digits a line.
    files["wide-3000.eps"] = literal_image(3000, 2, 8, 3000)
    return files


def large_files():
    """Images above the kernel's large-bitmap sizes of which the input holds only some rows."""
    def large(width, height, bits, components, rows):
        bytes_per_row = (width * bits * components + 7) // 8
        operator = "image" if components == 1 else "false %d colorimage" % components
        return ("%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %d %d\n/picstr %d string def\n"
                "%d %d %d [%d 0 0 -%d 0 %d]\n%s %s\n" %
                (width, height, bytes_per_row, width, height, bits, width, height, height, PROC,
                 operator)) + hex_rows(ramp(width, rows, bytes_per_row))
    return {
        "large-gray8-64x300000": (248, large(64, 300000, 8, 1, 40)),
        "large-gray8-64x150000.chunk-7": (250, large(64, 150000, 8, 1, 40)),
        "large-bw1-4096x40000.chunk-64": (251, large(4096, 40000, 1, 1, 3)),
        "large-cmyk32-16x300000.chunk-1": (249, large(16, 300000, 8, 4, 30)),
    }


def tiff(width, height, samples, bits, photometric):
    """A little-endian, uncompressed, single-strip baseline TIFF."""
    row_bytes = (width * samples * bits + 7) // 8
    pixels = b"".join(bytes((x * 29 + y * 7) & 0xFF for x in range(row_bytes))
                      for y in range(height))
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, bits), (259, 3, 1, 1),
               (262, 3, 1, photometric), (273, 4, 1, 0), (277, 3, 1, samples),
               (278, 3, 1, height), (279, 4, 1, len(pixels))]
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    out = b"II*\x00" + struct.pack("<I", ifd_offset) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        packed = struct.pack("<H", value) + b"\x00\x00" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    return out + b"\x00\x00\x00\x00" + pixels


def binary_eps(section, tiff_offset=None):
    offset = 30 if tiff_offset is None else tiff_offset
    header = struct.pack("<IIIIIIIH", 0xC6D3D0C5, 0, 0, 0, 0, offset, len(section), 0xFFFF)
    return header + section


def tiffs():
    return {"gray8": tiff(4, 2, 1, 8, 1), "rgb24": tiff(3, 2, 3, 8, 2),
            "bw1": tiff(10, 3, 1, 1, 0)}


SHORT, LONG = 3, 4


def tiff_file(entries, blocks, offsets_tag, counts_tag, big_endian=False):
    """A TIFF of one directory: `entries` as (tag, type, values), the image data `blocks` (strips
    or tiles) after it, their offsets and byte counts under the two tags given."""
    order = ">" if big_endian else "<"
    entries = entries + [(offsets_tag, LONG, [0] * len(blocks)),
                         (counts_tag, LONG, [len(b) for b in blocks])]
    entries.sort()
    ifd_size = 2 + 12 * len(entries) + 4
    size = {SHORT: 2, LONG: 4}
    extra_start = 8 + ifd_size
    extra_size = sum(size[kind] * len(values) for _, kind, values in entries
                     if size[kind] * len(values) > 4)
    data_start = extra_start + extra_size
    offsets, position = [], data_start
    for block in blocks:
        offsets.append(position)
        position += len(block)
    out = (b"MM\x00*" if big_endian else b"II*\x00") + struct.pack(order + "I", 8)
    out += struct.pack(order + "H", len(entries))
    extra, extra_position = b"", extra_start
    for tag, kind, values in entries:
        if tag == offsets_tag:
            values = offsets
        packed = b"".join(struct.pack(order + ("H" if kind == SHORT else "I"), v) for v in values)
        if len(packed) > 4:
            field = struct.pack(order + "I", extra_position)
            extra += packed
            extra_position += len(packed)
        else:
            field = packed + b"\x00" * (4 - len(packed))
        out += struct.pack(order + "HHI", tag, kind, len(values)) + field
    return out + b"\x00\x00\x00\x00" + extra + b"".join(blocks)


def packbits(data):
    """PackBits as literal runs of up to 128 bytes."""
    out = b""
    for i in range(0, len(data), 128):
        chunk = data[i:i + 128]
        out += bytes([len(chunk) - 1]) + chunk
    return out


def preview_tiff(width, height, bits, photometric, samples=1, tile=None, colormap=False,
                 extra_samples=None, planar=1, compression=1, big_endian=False):
    """A preview TIFF of the given layout with a ramp of samples; tiles of `tile` pixels square
    when given, else one strip (one a plane for planar 2)."""
    def encode(raw):
        if compression == 8:
            return zlib.compress(raw)
        if compression == 32773:
            return packbits(raw)
        return raw
    plane_samples = 1 if planar == 2 else samples
    if tile:
        across, down = (width + tile - 1) // tile, (height + tile - 1) // tile
        tile_bytes = (tile * plane_samples * bits + 7) // 8 * tile
        blocks = [encode(bytes((k * 53 + i * 7) & 0xFF for i in range(tile_bytes)))
                  for k in range(across * down * (samples if planar == 2 else 1))]
    else:
        row_bytes = (width * plane_samples * bits + 7) // 8
        blocks = [encode(bytes((p * 91 + i * 29) & 0xFF for i in range(row_bytes * height)))
                  for p in range(samples if planar == 2 else 1)]
    entries = [(256, SHORT, [width]), (257, SHORT, [height]), (258, SHORT, [bits] * samples),
               (259, SHORT, [compression]), (262, SHORT, [photometric]),
               (277, SHORT, [samples])]
    if planar != 1:
        entries.append((284, SHORT, [planar]))
    if colormap:
        entries.append((320, SHORT, [(k * 4099 * (c + 1)) & 0xFFFF for c in range(3)
                                     for k in range(1 << bits)]))
    if extra_samples is not None:
        entries.append((338, SHORT, [extra_samples]))
    if tile:
        entries += [(322, SHORT, [tile]), (323, SHORT, [tile])]
        return tiff_file(entries, blocks, 324, 325, big_endian)
    entries.append((278, SHORT, [height]))
    return tiff_file(entries, blocks, 273, 279, big_endian)


def layout_tiffs():
    """Layouts beyond the plain grey and RGB strips: palettes, tiles, white-is-zero, and the
    pictures that go through libtiff's RGBA conversion."""
    return {
        "palette8": preview_tiff(8, 4, 8, 3, colormap=True),
        "palette4": preview_tiff(9, 3, 4, 3, colormap=True),
        "palette1": preview_tiff(12, 2, 1, 3, colormap=True),
        "palette2-rgba": preview_tiff(7, 3, 2, 3, colormap=True),
        "palette8-tiled": preview_tiff(20, 18, 8, 3, tile=16, colormap=True),
        "palette4-tiled": preview_tiff(17, 16, 4, 3, tile=16, colormap=True),
        "palette8-tiled-deflate": preview_tiff(18, 16, 8, 3, tile=16, colormap=True,
                                               compression=8),
        "palette8-big-endian": preview_tiff(5, 3, 8, 3, colormap=True, big_endian=True),
        "palette8-packbits": preview_tiff(6, 4, 8, 3, colormap=True, compression=32773),
        "gray8-tiled": preview_tiff(18, 17, 8, 1, tile=16),
        "gray2-rgba": preview_tiff(9, 2, 2, 1),
        "gray16-rgba": preview_tiff(4, 3, 16, 1),
        "white4": preview_tiff(7, 3, 4, 0),
        "white8": preview_tiff(5, 2, 8, 0),
        "white1-tiled": preview_tiff(20, 16, 1, 0, tile=16),
        "rgba-unassociated": preview_tiff(4, 3, 8, 2, samples=4, extra_samples=2),
        "rgba-associated": preview_tiff(4, 3, 8, 2, samples=4, extra_samples=1),
        "rgba-tiled-deflate": preview_tiff(17, 16, 8, 2, samples=4, tile=16, extra_samples=2,
                                           compression=8),
        "rgb-planar": preview_tiff(5, 3, 8, 2, samples=3, planar=2),
        "rgb16-rgba": preview_tiff(3, 2, 16, 2, samples=3),
        "rgb-tiled": preview_tiff(16, 16, 8, 2, samples=3, tile=16),
        "rgb-deflate": preview_tiff(6, 5, 8, 2, samples=3, compression=8),
        "cmyk32": preview_tiff(3, 2, 8, 5, samples=4),
    }


def save_request(width, height, depth_index, options, save_depth, fault, value, pixels):
    """Width and height as 16 and 8 bits (two's complement for a misuse request), the depth
    byte, the options, the requested depth when option 0x80 asks for one, the fault."""
    depth = [save_depth & 0xFF] if options & 0x80 else []
    return bytes([width & 0xFF, (width >> 8) & 0xFF, height & 0xFF, depth_index & 0xFF,
                  options] + depth + [fault, value & 0xFF, value >> 8]) + pixels


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(width, height, depth, colour_type, interlace=False, palette=None, trns=None):
    """A PNG whose samples count up; every row filtered with 'none' except odd ones with 'sub'."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bits = depth * channels

    def rows_of(w, h, start):
        out = b""
        for y in range(h):
            row_bytes = (w * bits + 7) // 8
            out += bytes([y % 2]) + bytes((start + x * 13 + y * 5) & 0xFF for x in range(row_bytes))
        return out

    if not interlace:
        raw = rows_of(width, height, 0)
    else:
        raw = b""
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                  (1, 0, 2, 2), (0, 1, 1, 2)]
        for n, (x0, y0, dx, dy) in enumerate(passes):
            w = (width - x0 + dx - 1) // dx if width > x0 else 0
            h = (height - y0 + dy - 1) // dy if height > y0 else 0
            if w and h:
                raw += rows_of(w, h, n)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(
        ">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlace else 0))
    if palette is not None:
        out += png_chunk(b"PLTE", palette)
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    packed = zlib.compress(raw, 9)
    # Two IDAT chunks, so that the reader crosses one.
    out += png_chunk(b"IDAT", packed[:len(packed) // 2]) + png_chunk(b"IDAT", packed[len(packed) // 2:])
    return out + png_chunk(b"IEND", b"")


def png_files():
    palette = bytes((i * 40) & 0xFF for i in range(3 * 16))
    return {
        "grey1.png": png(13, 3, 1, 0), "grey2.png": png(9, 3, 2, 0), "grey4.png": png(7, 3, 4, 0),
        "grey8.png": png(6, 4, 8, 0), "grey16.png": png(5, 3, 16, 0),
        "grey8-trns.png": png(6, 3, 8, 0, trns=struct.pack(">H", 13)),
        "grey-alpha8.png": png(5, 3, 8, 4), "grey-alpha16.png": png(4, 2, 16, 4),
        "rgb8.png": png(5, 4, 8, 2), "rgb16.png": png(3, 2, 16, 2),
        "rgb8-trns.png": png(4, 3, 8, 2, trns=struct.pack(">HHH", 0, 13, 26)),
        "rgba8.png": png(4, 3, 8, 6), "rgba16.png": png(3, 3, 16, 6),
        "palette1.png": png(11, 3, 1, 3, palette=palette[:6]),
        "palette4.png": png(9, 3, 4, 3, palette=palette, trns=bytes([0, 128, 255])),
        "palette8.png": png(7, 3, 8, 3, palette=palette),
        "interlaced-rgb8.png": png(11, 9, 8, 2, interlace=True),
        "interlaced-grey1.png": png(17, 10, 1, 0, interlace=True),
        "interlaced-palette2.png": png(3, 3, 2, 3, interlace=True, palette=palette[:12]),
    }


def pnm_files():
    return {
        "p1.pbm": "P1\n# plain\n5 3\n1 0 1 0 1\n0 1 0 1 0\n11111\n",
        "p2.pgm": "P2\n4 2\n255\n0 10 200 255\n1 2 3 4\n",
        "p2-16.pgm": "P2 3 1 65535 0 32767 65535\n",
        "p3.ppm": "P3\n2 2\n15\n0 1 2 3 4 5\n15 14 13 12 11 10\n",
        "p4.pbm": b"P4\n10 2\n\xA5\x40\x5A\x80",
        "p5.pgm": b"P5\n# raw\n3 2\n255\n" + bytes(range(0, 60, 10)),
        "p5-16.pgm": b"P5 2 2 65535\n" + bytes(range(8)),
        "p6.ppm": b"P6\n2 2 255\n" + bytes(range(12)),
        "p6-16.ppm": b"P6 1 2 4000\n" + bytes(range(12)),
    }


def tiffcp_files(sources):
    """Each uncompressed source recompressed, tiled or split into planes by tiffcp, when present."""
    tiffcp = shutil.which("tiffcp")
    if tiffcp is None:
        return {}
    made = {}
    variants = {
        "gray8": [("lzw", ["-c", "lzw"]), ("zip", ["-c", "zip"]), ("packbits", ["-c", "packbits"]),
                  ("jpeg", ["-c", "jpeg"]), ("tiled-lzw", ["-c", "lzw", "-t", "-w", "16", "-l", "16"]),
                  ("lzw-predictor", ["-c", "lzw:2"])],
        "rgb24": [("lzw", ["-c", "lzw"]), ("zip-predictor", ["-c", "zip:2"]),
                  ("jpeg", ["-c", "jpeg"]), ("ycbcr-jpeg", ["-c", "jpeg", "-r", "16"]),
                  ("separate", ["-p", "separate"])],
        "bw1": [("g3", ["-c", "g3"]), ("g4", ["-c", "g4"]), ("packbits", ["-c", "packbits"])],
    }
    folder = tempfile.mkdtemp(prefix="epsfilt-seeds-")
    try:
        for name, section in sources.items():
            source = os.path.join(folder, name + ".tif")
            with open(source, "wb") as out:
                out.write(section)
            for variant, options in variants.get(name, []):
                target = os.path.join(folder, "%s-%s.tif" % (name, variant))
                if subprocess.run([tiffcp] + options + [source, target],
                                  capture_output=True).returncode == 0:
                    with open(target, "rb") as result:
                        made["%s-%s.tif" % (name, variant)] = result.read()
        pages = os.path.join(folder, "two-pages.tif")
        if subprocess.run([tiffcp, os.path.join(folder, "gray8.tif"), os.path.join(folder, "rgb24.tif"),
                           pages], capture_output=True).returncode == 0:
            with open(pages, "rb") as result:
                made["two-pages.tif"] = result.read()
    finally:
        shutil.rmtree(folder)
    return made


def reader_files():
    files = {}
    files.update(png_files())
    files.update(pnm_files())
    for name, section in list(tiffs().items()) + list(layout_tiffs().items()):
        files[name + ".tif"] = section
    files.update(tiffcp_files(tiffs()))
    return files


def raster_eps_files():
    """The raster reader's test files, named after the folder they come from."""
    files = {}
    tests = os.path.join(os.path.dirname(HERE), "tests", "epsraster")
    for folder in ("fixtures", "imagedata", "layouts", "previews", "strips"):
        path = os.path.join(tests, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith(".eps") and os.path.getsize(os.path.join(path, name)) <= 49152:
                with open(os.path.join(path, name), "rb") as source:
                    files["%s-%s" % (folder, name)] = source.read()
    return files


def chained_drawing():
    """The adversarial chained drawing at a size the info target takes whole (44 KB): 60
    definitions of 150 padding tokens and 4000 lines naming the chain's head."""
    folder = tempfile.mkdtemp(prefix="epsfilt-seeds-")
    try:
        path = os.path.join(folder, "chained.eps")
        make_inputs.write_chained(path, definitions=60, pads=150, lines=4000)
        with open(path, "rb") as result:
            return result.read()
    finally:
        shutil.rmtree(folder)


SEEDS = {}  # (target folder, file name) -> bytes, filled by main()


def write(folder, name, content):
    if isinstance(content, str):
        content = content.encode("latin-1")
    SEEDS[(folder, name)] = content


def store(root):
    """Writes SEEDS under `root`, one folder a target, and removes whatever else those folders
    hold, so that each holds exactly the seeds."""
    for folder in sorted({folder for folder, _ in SEEDS}):
        path = os.path.join(root, folder)
        os.makedirs(path, exist_ok=True)
        for name in os.listdir(path):
            if (folder, name) not in SEEDS and os.path.isfile(os.path.join(path, name)):
                os.remove(os.path.join(path, name))
    for (folder, name), content in SEEDS.items():
        with open(os.path.join(root, folder, name), "wb") as out:
            out.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--into", default=os.path.join(HERE, "corpus"),
                        help="the folder to write the corpora in (default fuzz/corpus)")
    args = parser.parse_args()
    for name, text in postscript_files().items():
        write("info", name, text)
        # chunk sizes 1, 3 and 16, and the default
        for selector, size in ((0, "1"), (2, "3"), (15, "16"), (200, "default")):
            write("load", "%s.chunk-%s" % (name, size), bytes([selector, 0]) + text.encode())
    for name, section in tiffs().items():
        write("info", name + ".bin.eps", binary_eps(section))
        write("preview", name + ".chunk1", bytes([2, 0, 0]) + section)
        write("preview", name + ".padded", bytes([2 + 4 * 5, 200, 0]) + section)
    write("info", "nopreview.bin.eps", binary_eps(b"", 0))
    write("preview", "nopreview", bytes([0, 0, 0]))
    write("preview", "raw-offset", bytes([1, 0, 0]) + struct.pack("<II", 30, 40) +
          tiffs()["gray8"])
    for name, section in layout_tiffs().items():
        write("preview", name, bytes([2, 200, 0]) + section)
    write("preview", "palette8-tiled.chunk5", bytes([2, 4, 0]) + layout_tiffs()["palette8-tiled"])
    write("preview", "rgba-unassociated.no-memory",
          bytes([2, 200, 131]) + layout_tiffs()["rgba-unassociated"])
    for name in ("palette8", "rgba-unassociated"):
        write("info", name + ".bin.eps", binary_eps(layout_tiffs()[name]))
    for name, text in limit_files().items():
        write("info", name, text)
        for selector, size in ((2, "3"), (200, "default")):
            write("load", "%s.chunk-%s" % (name, size), bytes([selector, 0]) + text.encode())
    for name, (selector, text) in large_files().items():
        write("load", name, bytes([selector, 0]) + text.encode())
    pixels = bytes(range(256))
    write("save", "gray8-10x7", save_request(10, 7, 2, 0, 0, 0, 0, pixels))
    write("save", "bw1-61x3-bottomup", save_request(61, 3, 0, 1, 0, 0, 0, pixels))
    write("save", "rgb24-60x2-palette", save_request(60, 2, 3, 2, 0, 0, 0, pixels))
    write("save", "cmyk32-3x3", save_request(3, 3, 4, 0, 0, 0, 0, pixels))
    write("save", "gray4-5x5-palette", save_request(5, 5, 1, 3, 0, 0, 0, pixels))
    write("save", "depth24-refused", save_request(4, 4, 2, 0x80, 24, 0, 0, pixels))
    write("save", "short-write", save_request(20, 4, 2, 0, 0, 170, 300, pixels))
    write("save", "no-text-buffer", save_request(20, 4, 2, 0, 0, 128, 0, pixels))
    write("save", "no-create", save_request(20, 4, 2, 0, 0, 224, 0, pixels))
    # Bitmaps the kernel refuses to save: a negative width or height.
    write("save", "misuse-width-negative", save_request(-5, 3, 8, 0x40, 0, 0, 0, pixels))
    write("save", "misuse-height-negative", save_request(7, -2, 8, 0x40, 0, 0, 0, pixels))
    write("save", "misuse-gray8-12x5", save_request(12, 5, 8, 0x40, 0, 0, 0, pixels))
    for name, content in reader_files().items():
        write("readers", name, content)
    for name, content in raster_eps_files().items():
        write("epsraster", name, content)
    write("info", "chained.eps", chained_drawing())
    store(args.into)


if __name__ == "__main__":
    main()
