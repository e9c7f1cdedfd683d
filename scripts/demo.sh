#!/usr/bin/env bash
# The main job in one command: installs what the native build needs (when missing), builds it,
# converts a bundled EPS sample to PNG and a bundled PNG to EPS, and describes both EPS files.
# The outputs land in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --native
cmake --preset release >/dev/null
cmake --build --preset release

epsfilt=build/release/bin/epsfilt
out=build/demo
mkdir -p "$out"
echo
echo "\$ epsfilt convert examples/colorimage.eps $out/colorimage.png"
"$epsfilt" convert examples/colorimage.eps "$out/colorimage.png"
echo "\$ epsfilt convert examples/sample.png $out/sample.eps"
"$epsfilt" convert examples/sample.png "$out/sample.eps"
echo "\$ epsfilt info examples/colorimage.eps $out/sample.eps"
"$epsfilt" info examples/colorimage.eps "$out/sample.eps"
echo
echo "Written: $out/colorimage.png (24-bit colour) and $out/sample.eps (8-bit grey EPS)."
