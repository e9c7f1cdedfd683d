#!/bin/sh
# Runs epsfilt and the peers installed here side by side on the same files, in rounds, and prints
# a table of median times and ratios. Run by hand; the test command never runs it.
#
#   bench/compare.sh [--rounds N] [--size PIXELS] [--drawing-mb MB] [--build DIR] [--keep]
#
# The files (bench/make_inputs.py) go to a temporary folder: an 8-bit grey picture of
# PIXELS x PIXELS as hard to compress as a photograph, as PGM and as EPS in three layouts, one
# 64 pixels wide of as many bytes, and a PostScript drawing of MB megabytes
# without an image (plus one a tenth of its size, for linearity). Each round runs every program
# once on every file, so that a slow moment of the machine falls on all of them alike.
#
# Tasks: load (EPS to PGM, the writer's layout and two others, and a narrow image of as many
# bytes: 64 pixels wide), save (PGM to EPS), png (EPS to PNG) and info (describing drawings).
# The floor of a load is reading the EPS plus copying a PGM-sized file (dd, 1 MiB reads and
# writes, the copy into the page cache as the command's output goes), of a save reading the PGM
# plus copying an EPS-sized file: what any converter's input and output cost here at least. The
# copy is made without truncating its new, empty file (conv=notrunc): truncating makes ext4
# write the file out at its close, which no converter need wait for.
#
# Peers: Ghostscript (gs; its pnggray device for png), netpbm (pnmtops; pnmtopng gives the size
# libpng's default level makes of the same picture, and pngtopnm reads PNG back), Pillow
# (/usr/bin/python3 with python3-pil, which renders EPS through Ghostscript) and ImageMagick (/usr/bin/convert, also through Ghostscript;
# reported as refused when its security policy forbids PostScript). A missing peer is skipped.
# Each ratio is the peer's median over epsfilt's on the same task and file: of the wall time, and
# of the processor time (user and system, from /usr/bin/time). Before each run the page cache's
# dirty pages are written out (sync), so that no run pays for the disk writes of the one before.
# Like the peers, the command is timed without --sync: its output is complete and in place, not
# yet on disk.
set -eu

rounds=3
size=8000
drawing_mb=100
keep=0
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        --drawing-mb) drawing_mb=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
        *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

epsfilt="$build/bin/epsfilt"
if [ ! -x "$epsfilt" ]; then
    echo "compare.sh: no $epsfilt; build first: cmake --preset bench && cmake --build --preset bench" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/epsfilt-compare.XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$work"' EXIT; fi
echo "files in $work" >&2
python3 "$here/make_inputs.py" "$work" --width "$size" --height "$size" --drawing-mb "$drawing_mb"
head -c "$((drawing_mb * 100000))" "$work/drawing.ps" >"$work/drawing-tenth.ps"
# The resolution at which Ghostscript gives one device pixel per image sample: the writer's
# layout scales each pixel to 1.25 units of 1/72 inch.
resolution=57.6

have() { command -v "$1" >/dev/null 2>&1; }
have_pillow() { [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import PIL' 2>/dev/null; }
results="$work/results.txt"
: >"$results"

now() { date +%s.%N; }

# run TASK FILE PROGRAM OUTPUT COMMAND...: times one run and appends "task file program seconds
# status" to the results; the output file is removed afterwards so it cannot be reused.
run() {
    task=$1 file=$2 program=$3 output=$4
    shift 4
    sync
    start=$(now)
    if /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >"$work/stdout" 2>"$work/stderr"; then
        status=ok
    else
        status=failed
    fi
    end=$(now)
    cpu=$(tail -n 1 "$work/cpu" | awk '{ print $1 + $2 }')
    if [ "$status" = failed ] && grep -q "security policy" "$work/stderr"; then status=refused; fi
    # describing a file that holds no image is the expected outcome of the info task
    if [ "$task" = info ] && [ "$status" = failed ] &&
        grep -q -e "not an EPS file" -e "only an interpreter can render" "$work/stderr"; then
        status=ok
    fi
    if [ "$status" = ok ] && [ -n "$output" ] && [ ! -s "$output" ]; then status=failed; fi
    if [ "$status" = ok ] && [ "$round" = 1 ] && [ "$program" != floor ]; then
        reference="$work/grey.pgm"
        [ "$file" = narrow.eps ] && reference="$work/narrow.pgm"
        check=""
        if [ "$task" = load ]; then check=$output; fi
        if [ "$task" = png ] && have pngtopnm; then
            pngtopnm "$output" >"$work/png.pgm" 2>/dev/null && check="$work/png.pgm"
            echo "$program $(wc -c <"$output")" >>"$work/png-sizes.txt"
        fi
        if [ -n "$check" ]; then
            python3 "$here/compare_pixels.py" "$check" "$reference" >"$work/check" || true
            echo "$task $file $program $(cat "$work/check")" >>"$work/checks.txt"
        fi
    fi
    echo "$task $file $program $(echo "$end - $start" | bc) $cpu $status" >>"$results"
    [ -n "$output" ] && rm -f "$output"
    return 0
}

pillow_load='
import sys
from PIL import Image
image = Image.open(sys.argv[1])
image._size = (int(sys.argv[3]), int(sys.argv[3]))  # render at one pixel a sample
image.load()
image.convert("L").save(sys.argv[2])
'
pillow_save='
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])
'
magick_refused=0
# Bytes each task's rate is counted in: EPS input for load, png and info, EPS output for save
# (epsfilt's own output of the same picture, which the save's floor also copies).
"$epsfilt" convert "$work/grey.pgm" "$work/sized.eps" >/dev/null 2>&1

round=1
while [ "$round" -le "$rounds" ]; do
    echo "round $round of $rounds" >&2
    for eps in grey.eps grey-78-lf.eps grey-64-lower.eps narrow.eps; do
        in="$work/$eps" out="$work/out.pgm"
        pgm="$work/grey.pgm"
        [ "$eps" = narrow.eps ] && pgm="$work/narrow.pgm"
        run load "$eps" floor "$out" sh -c 'dd if="$1" of=/dev/null bs=1M status=none &&
            dd if="$2" of="$3" bs=1M conv=notrunc status=none' sh "$in" "$pgm" "$out"
        run load "$eps" epsfilt "$out" "$epsfilt" convert "$in" "$out"
        if have gs; then
            run load "$eps" gs "$out" gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnmraw \
                -r$resolution -dEPSCrop "-sOutputFile=$out" "$in"
        fi
        if [ "$eps" = grey.eps ]; then  # the slow peers on the writer's layout only
            if have_pillow; then
                run load "$eps" pillow "$out" /usr/bin/python3 -c "$pillow_load" "$in" "$out" "$size"
            fi
            if [ -x /usr/bin/convert ] && [ "$magick_refused" = 0 ]; then
                run load "$eps" imagemagick "$out" /usr/bin/convert -density $resolution "$in" \
                    -colorspace gray -depth 8 "$out"
                if tail -n 1 "$results" | grep -q refused; then magick_refused=1; fi
            fi
        fi
    done
    in="$work/grey.eps" out="$work/out.png"
    run png grey.eps epsfilt "$out" "$epsfilt" convert "$in" "$out"
    if have gs; then
        run png grey.eps gs "$out" gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray \
            -r$resolution -dEPSCrop "-sOutputFile=$out" "$in"
    fi
    if have pnmtopng && [ "$round" = 1 ]; then  # the size libpng's default level gives
        pnmtopng "$work/grey.pgm" >"$out" 2>/dev/null && echo "libpng $(wc -c <"$out")" >>"$work/png-sizes.txt"
        rm -f "$out"
    fi
    in="$work/grey.pgm" out="$work/out.eps"
    run save grey.pgm floor "$out" sh -c 'dd if="$1" of=/dev/null bs=1M status=none &&
        dd if="$2" of="$3" bs=1M conv=notrunc status=none' sh "$in" "$work/sized.eps" "$out"
    run save grey.pgm epsfilt "$out" "$epsfilt" convert "$in" "$out"
    if have pnmtops; then
        run save grey.pgm pnmtops "$out" sh -c 'pnmtops -nocenter -noturn "$1" >"$2"' sh "$in" "$out"
    fi
    if have_pillow; then
        run save grey.pgm pillow "$out" /usr/bin/python3 -c "$pillow_save" "$in" "$out"
    fi
    if [ -x /usr/bin/convert ] && [ "$magick_refused" = 0 ]; then
        run save grey.pgm imagemagick "$out" /usr/bin/convert "$in" "$out"
        if tail -n 1 "$results" | grep -q refused; then magick_refused=1; fi
    fi
    for ps in drawing.ps drawing-tenth.ps; do
        run info "$ps" epsfilt "" "$epsfilt" info "$work/$ps"
    done
    round=$((round + 1))
done

python3 - "$results" "$work" "$work/checks.txt" "$work/png-sizes.txt" <<'EOF'
import os, statistics, sys
from collections import OrderedDict
results, work, checks, png_sizes = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
runs = OrderedDict()
for line in open(results):
    task, file, program, seconds, cpu, status = line.split()
    runs.setdefault((task, file, program), []).append((float(seconds), float(cpu), status))
pixels = {}
if os.path.exists(checks):
    for line in open(checks):
        task, file, program, verdict = line.rstrip("\n").split(" ", 3)
        pixels[(task, file, program)] = verdict
def size(task, file):
    return os.path.getsize(os.path.join(work, "sized.eps" if task == "save" else file))
print(f"{'task':5} {'file':18} {'program':12} {'wall s':>7} {'MB/s':>6} {'x epsfilt':>9}"
      f" {'cpu s':>6} {'x epsfilt':>9}  pixels")
for (task, file, program), values in runs.items():
    good = [(wall, cpu) for wall, cpu, status in values if status == "ok"]
    if not good:
        print(f"{task:5} {file:18} {program:12} {values[0][2]:>7}")
        continue
    wall = statistics.median(w for w, _ in good)
    cpu = statistics.median(c for _, c in good)
    base = [(w, c) for w, c, status in runs.get((task, file, "epsfilt"), []) if status == "ok"]
    wall_ratio = cpu_ratio = "-"
    if base:
        wall_ratio = f"{wall / statistics.median(w for w, _ in base):.1f}"
        base_cpu = statistics.median(c for _, c in base)
        cpu_ratio = f"{cpu / base_cpu:.1f}" if base_cpu > 0 else "-"
    rate = size(task, file) / wall / 1e6
    print(f"{task:5} {file:18} {program:12} {wall:7.3f} {rate:6.0f} {wall_ratio:>9}"
          f" {cpu:6.2f} {cpu_ratio:>9}  {pixels.get((task, file, program), '')}")
def median_wall(task, file, program):
    good = [w for w, _, status in runs.get((task, file, program), []) if status == "ok"]
    return statistics.median(good) if good else None
print()
for task, file in [(t, f) for t, f, p in runs if p == "floor"]:
    floor, own = median_wall(task, file, "floor"), median_wall(task, file, "epsfilt")
    if floor and own:
        print(f"{task} {file}: epsfilt takes {own / floor:.2f}x its floor")
wide, narrow = median_wall("load", "grey.eps", "epsfilt"), median_wall("load", "narrow.eps", "epsfilt")
if wide and narrow:
    per_byte = (narrow / size("load", "narrow.eps")) / (wide / size("load", "grey.eps"))
    print(f"load narrow.eps: {per_byte:.2f}x the time a byte of grey.eps takes")
own, gs = median_wall("png", "grey.eps", "epsfilt"), median_wall("png", "grey.eps", "gs")
if own and gs:
    print(f"png grey.eps: epsfilt takes {own / gs:.2f}x the time of gs's pnggray")
if os.path.exists(png_sizes):
    sizes = dict(line.split() for line in open(png_sizes))
    if "epsfilt" in sizes and "libpng" in sizes:
        ratio = int(sizes["epsfilt"]) / int(sizes["libpng"])
        print(f"png grey.eps: {int(sizes['epsfilt'])} bytes, {ratio:.4f}x libpng's default level"
              f" ({int(sizes['libpng'])})" + (f"; gs {sizes['gs']}" if "gs" in sizes else ""))
EOF
