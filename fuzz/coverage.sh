#!/usr/bin/env bash
# Line and branch coverage of the modules the fuzz targets drive, from a corpus:
#   fuzz/coverage.sh [corpus-root] [target...]
# (default root build/fuzz/work, falling back to the seeds in fuzz/corpus and fuzz/kept; targets info, load,
# preview, save, readers, epsraster). It builds the fuzz targets once more with clang's source-based
# coverage in build/fuzz-coverage, runs each target over its corpus folder without fuzzing, and
# prints llvm-cov's report for the filter, the kernel and the sibling, and for the command's
# readers and raster EPS reader (compiled into fuzz_readers and fuzz_epsraster) when those ran. A corpus fuzzed with
# EPSFILT_FUZZ_SAVE_MISUSE=0 is replayed the same way when that is set here too. The merged profile stays in
# build/fuzz-coverage/fuzz.profdata, for example for
#   llvm-cov show build/fuzz-coverage/bin/ZIRAZ60I.DLL -instr-profile=build/fuzz-coverage/fuzz.profdata -name=readColourMap
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build/fuzz/work}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(info load preview save readers epsraster)

build=build/fuzz-coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake --preset fuzz -B "$build" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
  -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build "$build" -j4 >/dev/null
rm -rf "$build"/profiles
mkdir -p "$build"/profiles
for target in "${targets[@]}"; do
  corpus=("$root/$target")
  if [ ! -d "${corpus[0]}" ]; then
    corpus=(fuzz/corpus/"$target")
    [ -d fuzz/kept/"$target" ] && corpus+=(fuzz/kept/"$target")
  fi
  echo "=== fuzz_$target over ${corpus[*]} ($(find "${corpus[@]}" -type f | wc -l) inputs)"
  # Each module writes its own profile (%m, %p). A merge into an empty folder runs the corpus
  # in child processes and goes on past an input that crashes (only that child's profile is
  # lost), without fuzzing.
  merged=$(mktemp -d)
  LLVM_PROFILE_FILE="$PWD/$build/profiles/$target-%p-%m.profraw" EPSFILT_FUZZ_TIME_FLOOR=60 \
    "$build"/bin/fuzz_"$target" -merge=1 "$merged" "${corpus[@]}" -rss_limit_mb=2048 >/dev/null 2>&1 ||
    true
  rm -rf "$merged"
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build"/fuzz.profdata
modules=()
for module in libepsfilt.so libDARAD60O.so ZIRAZ60I.DLL libZIRAZ60I.so; do
  [ -f "$build/bin/$module" ] && modules+=(-object "$build/bin/$module")
done
for target in "${targets[@]}"; do
  [ "$target" = readers ] && modules+=(-object "$build/bin/fuzz_readers")
  [ "$target" = epsraster ] && modules+=(-object "$build/bin/fuzz_epsraster")
done
llvm-cov report "${modules[@]:1}" -instr-profile="$build"/fuzz.profdata \
  -ignore-filename-regex='/usr/|fuzz/|tests/'
