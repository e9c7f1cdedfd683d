#!/usr/bin/env bash
# The filter's folders include one another as a tree: host/ includes only host/; psread/,
# preview/ and pswrite/ include host/ and themselves; module/ may include all of them. Prints
# every include that leaves its folder's allowance and fails when there is one.
#
#   check_includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"

declare -A allowed=(
    [host]="host"
    [psread]="host psread"
    [preview]="host preview"
    [pswrite]="host pswrite"
    [module]="host psread preview pswrite module"
)

faults=0
for folder in host psread preview pswrite module; do
    for file in "$folder"/*.h "$folder"/*.cpp; do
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
    echo "$faults include(s) outside the tree"
    exit 1
fi
echo "includes form the tree host <- psread, preview, pswrite <- module"
