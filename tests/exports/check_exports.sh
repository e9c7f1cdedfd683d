#!/usr/bin/env bash
# Checks what the built filter module exports and how it imports the kernel.
#   ELF:     exactly fltInfo, fltLoad, fltSave exported; the krn* services imported by name
#            from libDARAD60O.so.
#   Windows: exactly DllMain @1, fltInfo @100, fltLoad @101, fltSave @102, undecorated; the
#            kernel services imported from DARAD60O.DLL by ordinal only.
set -euo pipefail
kind=$1 module=$2 tool=$3
fail() { echo "FAIL: $*"; exit 1; }

if [ "$kind" = elf ]; then
  exported=$("$tool" -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exported" = "fltInfo fltLoad fltSave " ] || fail "exports are: $exported"
  for service in krnRead krnSeek krnAlloc krnAllocBlock krnFree; do
    "$tool" -D --undefined-only "$module" | grep -qw "$service" || fail "$service not imported by name"
  done
  readelf -d "$module" | grep -q 'NEEDED.*\[libDARAD60O.so\]' || fail "libDARAD60O.so not needed"
else
  dump=$("$tool" -p "$module")
  exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
            awk '{printf "%s@%d ", $2, $1 + 1}')
  [ "$exports" = "DllMain@1 fltInfo@100 fltLoad@101 fltSave@102 " ] || fail "exports are: $exports"
  count=$(printf '%s\n' "$dump" | grep -c '^\s*\[ *[0-9]*\] +base\[')
  [ "$count" = 4 ] || fail "$count export addresses, not 4"
  imports=$(printf '%s\n' "$dump" | sed -n '/DLL Name: DARAD60O.DLL/,/^$/p' | tail -n +3 | sed '/^\s*$/d')
  [ -n "$imports" ] || fail "nothing imported from DARAD60O.DLL"
  by_name=$(printf '%s\n' "$imports" | grep -v '<none>' || true)
  [ -z "$by_name" ] || fail "kernel services imported by name: $by_name"
fi
echo "exports and imports as required"
