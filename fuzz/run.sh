#!/usr/bin/env bash
# Runs fuzz targets of the fuzz preset: fuzz/run.sh [-j WORKERS] [seconds] [target...]
# (default 300 seconds; targets info, load, preview, save, readers, epsraster).
#
# Without -j the targets run one after another, each on one worker for the time given. With
# -j the targets run at the same time for the time given, sharing the workers: save, some ten
# times slower an input than the others, gets one in eight, the others the rest in turn. Each
# works on a copy of its seed corpus, kept and regression inputs in build/fuzz/work/<target>, with
# the dictionary, an input length that reaches the reader's limits, the harness's time bound on
# each input (libFuzzer's own -timeout only catches a hang) and a memory limit. It runs in fork mode, so that a finding
# (or a stall of a busy machine) is kept and fuzzing goes on: findings land in
# build/fuzz/findings/<target>/ (run each again alone to see whether it reproduces), the log in
# build/fuzz/logs/<target>.log, and the last status line of each target says how many
# executions ran and what coverage they reached. Each input is written to a scratch file, so
# the scratch folders and libFuzzer's own go to /dev/shm unless TMPDIR says otherwise: on a
# disk, creating the files costs more than half the time.
set -euo pipefail
cd "$(dirname "$0")/.."
workers=0
if [ "${1:-}" = "-j" ]; then
  workers=$2
  shift 2
fi
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(info load preview save readers epsraster)

# Inputs as long as the line limit and a full definition table need (20000 bytes), and for
# info as long as the adversarial seeds, whose slowness shows only past some 40 KB; previews
# with room for tiles and colour maps; a save's pixels repeat its input, so it needs no more
# than the default; the command's readers room for a few compressed strips or chunks.
max_len() {
  case $1 in
    info | epsraster) echo 49152 ;;
    load) echo 20000 ;;
    preview | readers) echo 16384 ;;
    *) echo 4096 ;;
  esac
}
# The large-image loads hold bitmaps of up to 40 MiB twice over, and the sanitizer keeps freed
# blocks for a while; the command's readers allow its own pixel limit (2^28 pixels, 768 MiB as
# RGB), which a few kilobytes of deflate or CCITT data may really fill.
rss_limit() {
  case $1 in
    load) echo 1536 ;;
    readers) echo 2560 ;;
    *) echo 1024 ;;
  esac
}
# A picture of 2^28 pixels decodes in some 30 s under the sanitizers; the harness's own bound
# (a floor, so much a kilobyte and so much a megapixel) judges the time.
hang_limit() {
  case $1 in
    readers) echo 90 ;;
    *) echo 30 ;;
  esac
}

fuzz_target() {  # target seconds workers
  local target=$1 time=$2 jobs=$3
  local work=build/fuzz/work/$target findings=build/fuzz/findings/$target
  mkdir -p "$work" "$findings" build/fuzz/logs
  # The seeds, the inputs campaigns kept and the regression inputs, without the regressions' index.
  find fuzz/corpus/"$target" fuzz/kept/"$target" fuzz/regressions/"$target" -maxdepth 1 -type f \
    ! -name index.tsv -exec cp -n -t "$work" {} + 2>/dev/null || true
  build/fuzz/bin/fuzz_"$target" "$work" -dict=fuzz/eps.dict -max_len="$(max_len "$target")" \
    -timeout="$(hang_limit "$target")" -rss_limit_mb="$(rss_limit "$target")" -max_total_time="$time" \
    -artifact_prefix="$findings"/ -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 >build/fuzz/logs/"$target".log 2>&1 || true
}

summary() {  # target
  local target=$1
  echo "=== fuzz_$target: $(grep -E '^#[0-9]+:' build/fuzz/logs/"$target".log | tail -n 1)"
  grep -E 'check failed' build/fuzz/logs/"$target".log | sort | uniq -c | sort -rn | head -n 5 || true
  ls build/fuzz/findings/"$target"
}

if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
if [ "$workers" -eq 0 ]; then
  for target in "${targets[@]}"; do
    echo "=== fuzz_$target for ${seconds}s"
    fuzz_target "$target" "$seconds" 1
    summary "$target"
  done
  exit 0
fi

# Shares of the workers: one in eight (at least one) for save, the rest dealt to the others.
declare -A share
others=()
for target in "${targets[@]}"; do
  if [ "$target" = save ]; then
    share[save]=$(((workers + 7) / 8))
  else
    others+=("$target")
    share[$target]=0
  fi
done
left=$((workers - ${share[save]:-0}))
if [ ${#others[@]} -gt 0 ]; then
  for ((k = 0; k < left; ++k)); do
    target=${others[$((k % ${#others[@]}))]}
    share[$target]=$((share[$target] + 1))
  done
fi
pids=()
for target in "${targets[@]}"; do
  [ "${share[$target]}" -gt 0 ] || share[$target]=1
  echo "=== fuzz_$target for ${seconds}s on ${share[$target]} workers"
  fuzz_target "$target" "$seconds" "${share[$target]}" &
  pids+=($!)
done
wait "${pids[@]}"
for target in "${targets[@]}"; do summary "$target"; done
