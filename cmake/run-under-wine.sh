#!/usr/bin/env bash
# Runs a Windows test program under 32-bit Wine, quietly, in the project's own prefix.
export WINEDEBUG=-all
export WINEARCH=win32
export WINEPREFIX="${EPSFILT_WINEPREFIX:-${HOME}/.wine-epsfilt}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot --init >/dev/null 2>&1 || true
fi
exec wine "$@"
