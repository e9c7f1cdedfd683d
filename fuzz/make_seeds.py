#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/): small PostScript-image
EPS files of every depth and spelling the reader handles, binary EPS files around tiny TIFF
previews, and save requests of a few shapes. Run from anywhere; it rewrites the folders."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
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


def save_request(width, height, depth_index, options, save_depth, fault, value, pixels):
    return bytes([width & 0xFF, width >> 8, height, depth_index, options, save_depth, fault,
                  value & 0xFF, value >> 8]) + pixels


def write(folder, name, content):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    if isinstance(content, str):
        content = content.encode("latin-1")
    with open(os.path.join(path, name), "wb") as out:
        out.write(content)


def main():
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


if __name__ == "__main__":
    main()
