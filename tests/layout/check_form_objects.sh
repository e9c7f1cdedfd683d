#!/usr/bin/env bash
# The files of the hot loops built for one instruction set (*_sse2.cpp, *_ssse3.cpp,
# *_avx2.cpp) must each define one function others can link to: the form's entry. Any other (an
# inline function of a header, a template) could be the copy the linker keeps for every caller,
# built with instructions a processor without the set cannot run. Data (such as the type
# descriptions a sanitizer build adds) holds no instructions and is not counted. Reads the objects of the
# libraries that hold the forms; with EXPECTED "forms", finding none is a fault too.
#
#   check_form_objects.sh NM EXPECTED(forms|none) OBJECT...
set -euo pipefail
nm=$1 expected=$2
shift 2

faults=0 found=0
for object in "$@"; do
    case "$object" in
        *_sse2.cpp.o* | *_ssse3.cpp.o* | *_avx2.cpp.o*) ;;  # .o, or .obj for Windows
        *) continue ;;
    esac
    found=$((found + 1))
    # T: code; W: weak code (an inline function's copy); i: an indirect function
    symbols=$("$nm" -g --defined-only -C "$object" | awk '$2 ~ /^[TWi]$/' | cut -d' ' -f3-)
    count=$(printf '%s\n' "$symbols" | grep -c . || true)
    if [ "$count" -ne 1 ]; then
        echo "${object##*/} defines $count external functions, not its entry alone:"
        printf '%s\n' "$symbols" | sed 's/^/  /'
        faults=$((faults + 1))
    else
        echo "${object##*/}: $symbols"
    fi
done
if [ "$expected" = forms ] && [ "$found" -eq 0 ]; then
    echo "the build has the x86 forms, but no object of one was given"
    faults=$((faults + 1))
fi
if [ "$expected" = none ] && [ "$found" -ne 0 ]; then
    echo "the build has no x86 forms, yet $found objects of them were given"
    faults=$((faults + 1))
fi
[ "$faults" -eq 0 ] || exit 1
if [ "$found" -eq 0 ]; then
    echo "no instruction-set objects: the build has the portable forms alone"
else
    echo "$found instruction-set objects, each defining its entry alone"
fi
