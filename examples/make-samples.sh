#!/usr/bin/env bash
# Makes the bundled samples in this folder with the project's own command:
#   sample.png        a 32 x 24 colour picture (from a PPM this script writes)
#   writer.eps        sample.png saved through the filter: the writer's 8-bit grey layout
#   colorimage.eps    an 8 x 6 RGB picture drawn by a one-line `colorimage`
#   preview.eps       a binary EPS: colorimage.eps as its PostScript section plus a TIFF preview
# Usage: examples/make-samples.sh [path/to/epsfilt]
#   (default: build/release/bin/epsfilt, which scripts/demo.sh builds)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
epsfilt=${1:-$here/../build/release/bin/epsfilt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A colour picture: red rises to the right, green downwards, blue in a checker of 4-pixel cells.
awk 'BEGIN {
  w = 32; h = 24; printf "P3\n%d %d\n255\n", w, h
  for (y = 0; y < h; y++) for (x = 0; x < w; x++)
    printf "%d %d %d\n", int(x * 255 / (w - 1)), int(y * 255 / (h - 1)),
           ((int(x / 4) + int(y / 4)) % 2) ? 224 : 32
}' > "$work/sample.ppm"
"$epsfilt" convert "$work/sample.ppm" "$here/sample.png"
"$epsfilt" convert "$here/sample.png" "$here/writer.eps"

# 8 x 6 RGB: each row one colour of a rainbow-like ramp, each column darker than the last.
awk 'BEGIN {
  w = 8; h = 6; ORS = "\r\n"
  print "%!PS-Adobe-3.0 EPSF-3.0"
  printf "%%%%BoundingBox: 0 0 %d %d\r\n", w * 10, h * 10
  printf "/picstr %d string def\r\n", w * 3
  printf "%d %d scale\r\n", w * 10, h * 10
  printf "%d %d 8 [%d 0 0 -%d 0 %d] {currentfile picstr readhexstring pop} false 3 colorimage\r\n",
         w, h, w, h, h
  split("255 0 0|255 160 0|255 255 0|0 200 0|0 96 255|160 0 255", colours, "|")
  for (y = 1; y <= h; y++) {
    split(colours[y], c, " "); line = ""
    for (x = 0; x < w; x++) {
      f = (w - x) / w
      line = line sprintf("%02X%02X%02X", int(c[1] * f), int(c[2] * f), int(c[3] * f))
    }
    print line
  }
  print "showpage"
}' > "$here/colorimage.eps"

# The binary EPS header: magic, PostScript offset and length, no metafile, TIFF offset and
# length, checksum FFFF (none), all little-endian.
"$epsfilt" convert "$here/colorimage.eps" "$work/preview.tif"
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"
         printf "\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }
ps_length=$(stat -c %s "$here/colorimage.eps")
tiff_length=$(stat -c %s "$work/preview.tif")
{
  printf '\305\320\323\306'
  le32 30; le32 "$ps_length"; le32 0; le32 0; le32 $((30 + ps_length)); le32 "$tiff_length"
  printf '\377\377'
  cat "$here/colorimage.eps" "$work/preview.tif"
} > "$here/preview.eps"
echo "samples written to $here"
