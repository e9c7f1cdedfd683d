#!/usr/bin/env bash
# Makes the fixtures of pictures drawn in strips: small TIFF files of 11 x 9 pixels stored 4 rows
# a strip (so the last strip holds 1 row), in RGB, grey, black and white and a palette of colours,
# uncompressed and compressed, and what `tiff2ps -e` writes of them. At level 1 it draws one
# image; at levels 2 and 3 one image a strip, in a loop, each strip read through a filter of its
# own. The outputs are checked in, so the tests need none of these programs; run this again only
# to remake them. It needs, from Debian 12: python3-pil libtiff-tools.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pictures: every sample differs from its neighbours, so a strip out of place shows.
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
w, h = 11, 9
rgb = Image.new("RGB", (w, h))
rgb.putdata([((x * 23 + y * 7) % 256, (y * 29 + x * 3) % 256, (x * y * 13 + 50) % 256)
             for y in range(h) for x in range(w)])
rgb.save(f"{work}/rgb.tif")
grey = Image.new("L", (w, h))
grey.putdata([(x * 19 + y * 31) % 256 for y in range(h) for x in range(w)])
grey.save(f"{work}/grey.tif")
bilevel = Image.new("1", (w, h))
bilevel.putdata([255 if (x * x + y * 3) % 5 < 2 else 0 for y in range(h) for x in range(w)])
bilevel.save(f"{work}/bilevel.tif")
rgb.quantize(16).save(f"{work}/palette.tif")
PY

# name, picture, compression (tiffcp's -c), the PostScript levels written of it.
make() {
  local name=$1 picture=$2 compression=$3
  shift 3
  tiffcp -s -r 4 -c "$compression" "$work/$picture.tif" "$here/$name.tif"
  for level in "$@"; do
    tiff2ps -e "-$level" "$here/$name.tif" > "$here/tiff2ps-$level-$name.eps"
  done
}
make rgb rgb none 1 2 3
make grey grey none 1 2 3
make bilevel bilevel none 1 2 3
make palette palette none 2
make rgb-lzw rgb lzw 3
make grey-flate grey zip 3
make bilevel-packbits bilevel packbits 3
