#!/usr/bin/env bash
# Writes the EPSI preview fixture beside this script: netpbm's pbmtoepsi of a small bilevel
# picture (made here, 1 black). Run by hand; the tests need only the files.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
w, h = 13, 7
rows = [" ".join("1" if (x * y + x) % 3 == 0 else "0" for x in range(w)) for y in range(h)]
open("bilevel.pbm", "w").write("P1\n%d %d\n%s\n" % (w, h, "\n".join(rows)))
PY
pbmtoepsi bilevel.pbm > pbmtoepsi.epsi
