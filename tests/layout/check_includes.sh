#!/usr/bin/env bash
# Every folder of the product may include only what its rule allows, so that the boundary
# between the filter, the stand-ins and the tools holds by check, not by discipline:
#
#   filter/host      nothing of the project but itself
#   filter/psread    host and itself; so filter/preview and filter/pswrite
#   filter/module    the other folders of the filter
#   standins/kernel  host (the records and service declarations the kernel implements)
#   standins/sibling host (the sibling is a filter module too)
#   tools/epsraster  itself only: the raster reader runs apart from the filter and the kernel
#   tools/imageio    epsraster, host and kernel's application API (bitmaps, statuses)
#   tools/cli        the kernel's application API, the image input/output layer, epsraster and
#                    psread (whose describe gives the reason an EPS image cannot be loaded)
#
# An include is named by its first path part ("host/records.h" is of host); a bare name is a
# file of the same folder. Prints every include that leaves its folder's allowance and every
# folder of filter/, standins/ or tools/ that has no rule, and fails when there is one.
#
#   check_includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"

declare -A allowed=(
    [filter/host]="host"
    [filter/psread]="host psread"
    [filter/preview]="host preview"
    [filter/pswrite]="host pswrite"
    [filter/module]="host psread preview pswrite module"
    [standins/kernel]="host kernel"
    [standins/sibling]="host sibling"
    [tools/epsraster]="epsraster"
    [tools/imageio]="host kernel epsraster imageio"
    [tools/cli]="host kernel psread epsraster imageio cli"
)

faults=0
for folder in filter/* standins/* tools/*; do
    [ -d "$folder" ] || continue
    if [ -z "${allowed[$folder]+set}" ]; then
        echo "$folder/ has no include rule in ${BASH_SOURCE[0]##*/}"
        faults=$((faults + 1))
        continue
    fi
    for file in "$folder"/*.h "$folder"/*.hpp "$folder"/*.cpp; do
        [ -e "$file" ] || continue
        while IFS= read -r included; do
            top=${included%%/*}
            [ "$top" = "$included" ] && continue  # a file of the same folder by its bare name
            case " ${allowed[$folder]} " in
                *" $top "*) ;;
                *)
                    echo "$file includes $included: $folder/ may include only ${allowed[$folder]}"
                    faults=$((faults + 1))
                    ;;
            esac
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    done
done
if [ "$faults" -gt 0 ]; then
    echo "$faults fault(s) in the include rules"
    exit 1
fi
echo "every folder of filter/, standins/ and tools/ includes only what its rule allows"
