#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test: the native build,
# the native build with the portable forms only (no SSE2, SSSE3 or AVX2 in the hex decoder and
# formatter), the same tests under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, and the 32-bit Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_preset native
run_preset portable
run_preset asan
run_preset tsan
run_preset windows
echo "=== all tests passed ==="
