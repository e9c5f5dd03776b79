#!/usr/bin/env bash
# Runs a cross-built program under Wine with the build's own prefix.
# WINEPREFIX: the prefix to use (default: wine-prefix beside this build's
# CMakeCache.txt, found from the program's path); made on first use.
set -euo pipefail
program="$1"
shift
if [[ -z "${WINEPREFIX:-}" ]]; then
  dir="$(cd "$(dirname "$program")" && pwd)"
  while [[ "$dir" != / && ! -f "$dir/CMakeCache.txt" ]]; do dir="$(dirname "$dir")"; done
  [[ "$dir" == / ]] && dir="$(cd "$(dirname "$program")" && pwd)"
  export WINEPREFIX="$dir/wine-prefix"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [[ ! -f "$WINEPREFIX/.made" ]]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/.made" ]]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w
      touch "$WINEPREFIX/.made"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$program" "$@"
