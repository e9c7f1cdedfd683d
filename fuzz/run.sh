#!/usr/bin/env bash
# Runs fuzz targets of the fuzz preset for a while each: fuzz/run.sh [seconds] [target...]
# (default 300 seconds; targets info, load, preview, save). Each works on a copy of its seed
# corpus in build/fuzz/work/<target>, with the dictionary, a one-second limit per input and a
# memory limit. It runs in fork mode, so that a finding (or a stall of a busy machine) is kept
# and fuzzing goes on: findings land in build/fuzz/findings/<target>/ (run each again alone to
# see whether it reproduces), and the last status line says how many executions ran.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(info load preview save)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
for target in "${targets[@]}"; do
  work=build/fuzz/work/$target findings=build/fuzz/findings/$target
  mkdir -p "$work" "$findings"
  cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  echo "=== fuzz_$target for ${seconds}s"
  build/fuzz/bin/fuzz_"$target" "$work" -dict=fuzz/eps.dict -timeout=1 -rss_limit_mb=1024 \
    -max_total_time="$seconds" -artifact_prefix="$findings"/ -fork=1 -ignore_crashes=1 \
    -ignore_timeouts=1 -ignore_ooms=1 2>&1 | grep -E '^#[0-9]+:|check failed' | tail -n 1 || true
  ls "$findings"
done
