#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test: the native build,
# the native build with the portable forms only (no SSE2, SSSE3 or AVX2 in the hex decoder and
# formatter), the same tests under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, and the 32-bit Windows build under Wine. Each is run as the workflow of that
# name in CMakePresets.json (configure, build, test), as `cmake --workflow --preset NAME` runs it.
#
#   scripts/test.sh                 every configuration, in the order of the run_preset lines
#   scripts/test.sh PRESET...       only those, e.g. `scripts/test.sh native windows`
#
# EPSFILT_JOBS sets how many compilations and tests run at once (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

# The presets asked for must each have a run_preset line below.
for preset in "$@"; do
  if ! grep -qx "run_preset $preset" scripts/test.sh; then
    echo "usage: scripts/test.sh [PRESET...], each one of:" \
      $(sed -n 's/^run_preset //p' scripts/test.sh) >&2
    exit 2
  fi
done
selected=" $* "

scripts/install-deps.sh
jobs=${EPSFILT_JOBS:-$(nproc)}

run_preset() {
  local preset=$1
  if [ "$selected" != "  " ] && [[ "$selected" != *" $preset "* ]]; then
    return 0
  fi
  echo "=== $preset ==="
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs cmake --workflow --preset "$preset"
}

run_preset native
run_preset portable
run_preset asan
run_preset tsan
run_preset windows
echo "=== all tests passed ==="
