#!/usr/bin/env bash
# Runs a command with Wine ready for it: a fresh private prefix (removed
# afterwards), on a private X server of its own, Wine's start-up bounded. The
# command calls wine itself, each call under a timeout; when it ends, the
# prefix's wineserver is stopped and the X server with it.
# Usage: wine_session.sh COMMAND [ARGS...]
set -euo pipefail
prefix=$(mktemp -d "${TMPDIR:-/tmp}/grass-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=""
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
# Xvfb picks a free display itself, so sessions started together never meet.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$prefix/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$prefix/display" ] && break; sleep 0.1; done
[ -s "$prefix/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$prefix/display")"
unset WAYLAND_DISPLAY
timeout 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed or timed out"; exit 1; }
"$@"
