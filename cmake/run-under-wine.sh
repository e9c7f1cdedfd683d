#!/usr/bin/env bash
# Runs a Windows test program under 32-bit Wine, quietly, in the project's own prefix. The first
# run makes the prefix; parallel first runs wait for it under a lock.
export WINEDEBUG=-all
export WINEARCH=win32
export WINEPREFIX="${EPSFILT_WINEPREFIX:-${HOME}/.wine-epsfilt}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  flock -u 9
  exec 9>&-
fi
exec wine "$@"
