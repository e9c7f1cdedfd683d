#!/usr/bin/env bash
# Every folder of the product may include only what its rule allows, so that the boundary
# between the filter, the stand-ins and the tools holds by check, not by discipline:
#
#   filter/host      nothing of the project but itself
#   filter/psread    host and itself; so filter/preview and filter/pswrite
#   filter/module    the other folders of the filter
#   standins/kernel  host (the records and service declarations the kernel implements)
#   standins/sibling host (the sibling is a filter module too)
#   tools/epsraster  itself, and of host/ only sizes.h and binary_eps.h (definitions alone, the
#                    standard library's): the raster reader runs apart from the filter and the kernel
#   tools/imageio    epsraster (the raster EPS reader it adapts), host (statuses, the TIFF bound
#                    it shares with the sibling) and the kernel's application API (bitmaps)
#   tools/cli        the kernel's application API, the image input/output layer through its
#                    public headers only, epsraster (the description `info` gives of a raster EPS
#                    file) and psread (whose describe gives the reason an EPS image cannot be
#                    loaded)
#
# Of a folder that keeps some headers to itself, the others may include only the public ones:
# the image layer's reader interface and writers (imageio.h), its raster EPS reader (raster_eps.h)
# and the core pool its PNG writer borrows from (cores.h); its readers' and writers' own
# header (raster_io.h) and the PNG deflate's stay inside it.
#
# An include is named by its first path part ("host/records.h" is of host), or by its whole path
# where a rule lists a single file; a bare name is a file of the same folder. Prints every include
# that leaves its folder's allowance and every folder of filter/, standins/ or tools/ that has no
# rule, and fails when there is one.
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
    [tools/epsraster]="epsraster host/sizes.h host/binary_eps.h"
    [tools/imageio]="host kernel epsraster imageio"
    [tools/cli]="host kernel psread epsraster imageio cli"
)

declare -A public=(
    [imageio]="imageio.h raster_eps.h cores.h"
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
                *" $top "* | *" $included "*) ;;
                *)
                    echo "$file includes $included: $folder/ may include only ${allowed[$folder]}"
                    faults=$((faults + 1))
                    continue
                    ;;
            esac
            if [ "$top" != "${folder##*/}" ] && [ -n "${public[$top]+set}" ]; then
                case " ${public[$top]} " in
                    *" ${included#*/} "*) ;;
                    *)
                        echo "$file includes $included: of $top/ others may include only ${public[$top]}"
                        faults=$((faults + 1))
                        ;;
                esac
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    done
done
if [ "$faults" -gt 0 ]; then
    echo "$faults fault(s) in the include rules"
    exit 1
fi
echo "every folder of filter/, standins/ and tools/ includes only what its rule allows"
