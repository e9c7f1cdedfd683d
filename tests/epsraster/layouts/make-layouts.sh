#!/usr/bin/env bash
# Writes the DisplayImage-layout fixtures beside this script: small source pictures (PPM/PGM,
# made here so that every run gives the same bytes) and the EPS files two image programs make
# of them. Run by hand when the fixtures change; the tests need only the files it leaves.
# Needs imagemagick and graphicsmagick; ImageMagick's security policy forbids writing
# PostScript, so its converter runs in a private mount namespace over a policy without that
# rule (nothing outside the command sees it).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - <<'PY'
import random
random.seed(7)
w, h = 7, 5
with open("rgb.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(bytes(random.randrange(256) for _ in range(w * h * 3)))
palette = [(255, 0, 0), (0, 0, 255), (128, 0, 128), (20, 200, 40)]
with open("palette.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        for x in range(w):
            f.write(bytes(palette[(x * 3 + y) % 4]))
with open("grey.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (w, h))
    f.write(bytes((x * 37 + y * 11) % 256 for y in range(h) for x in range(w)))
with open("bilevel.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (w, h))
    f.write(bytes(255 * ((x + y) % 3 == 0) for y in range(h) for x in range(w)))
PY

sed '/pattern="\(PS\|PS2\|PS3\|EPS\)"/d' /etc/ImageMagick-6/policy.xml > "$work/policy.xml"
im() {
  unshare -m sh -c 'mount --bind "$0" /etc/ImageMagick-6/policy.xml && exec /usr/bin/convert "$@"' \
    "$work/policy.xml" "$@"
}

im rgb.ppm -compress none eps:im1-rgb.eps
im rgb.ppm -compress rle eps:im1-rgb-rle.eps
im palette.ppm -type Palette -compress none eps:im1-palette.eps
im palette.ppm -type Palette -compress rle eps:im1-palette-rle.eps
im grey.pgm eps:im1-grey.eps
im bilevel.pgm -monochrome eps:im1-bilevel.eps
im rgb.ppm -compress none eps3:im3-rgb.eps
im rgb.ppm -compress rle eps3:im3-rgb-rle.eps
im rgb.ppm -compress zip eps3:im3-rgb-flate.eps
im rgb.ppm -compress lzw eps3:im3-rgb-lzw.eps
im rgb.ppm -colorspace cmyk eps3:im3-cmyk.eps
im palette.ppm -type Palette eps3:im3-palette.eps
im palette.ppm -type Palette -compress rle eps3:im3-palette-rle.eps
im grey.pgm eps3:im3-grey.eps

gm convert rgb.ppm eps:gm1-rgb.eps
gm convert palette.ppm -type Palette eps:gm1-palette.eps
gm convert rgb.ppm eps3:gm3-rgb.eps
gm convert rgb.ppm -compress rle eps3:gm3-rgb-rle.eps
gm convert rgb.ppm -compress zip eps3:gm3-rgb-flate.eps
gm convert palette.ppm -type Palette eps3:gm3-palette.eps
gm convert grey.pgm eps3:gm3-grey.eps
im rgb.ppm -compress rle ps:im1-rgb.ps
im rgb.ppm epsi:im-rgb.epsi
im grey.pgm epsi:im-grey.epsi
gm convert rgb.ppm eps2:gm2-rgb.eps
gm convert palette.ppm -type Palette eps2:gm2-palette.eps
gm convert grey.pgm eps2:gm2-grey.eps
