#!/usr/bin/env bash
# Builds grass.exe and runs it under Wine in its window. Without a display it
# runs on a private X server for a few seconds, saves a screenshot and says
# so. Wine keeps its own prefix under build-windows, so nothing of the
# user's Wine set-up is touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TARGET=grass "$root/scripts/build-windows.sh" "$root/build-windows"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || "$root/scripts/setup.sh" headless
export WINEPREFIX=$root/build-windows/wine-prefix WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: the demo needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
exe=$root/build-windows/grass.exe
cd "$root/media"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec wine "$exe"
fi
shot="$root/out/screenshot-windows.png"
mkdir -p "$root/out"
echo "No display here: running grass.exe under Wine on a private X server for 5 seconds."
"$root/scripts/with-display.sh" bash -c '
  timeout 120 wineboot -i >/dev/null 2>&1 || true
  wine "$1" & pid=$!
  win=""
  for _ in $(seq 40); do
    sleep 0.5
    win=$(xdotool search --all --onlyvisible --name "Swaying Grass" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
  done
  sleep 3
  [ -n "$win" ] && import -window "$win" "$2"
  if [ -n "$win" ]; then
    xdotool windowfocus --sync "$win" keydown Escape sleep 0.5 keyup Escape 2>/dev/null || kill "$pid"
  else
    kill "$pid"
  fi
  code=0; wait "$pid" || code=$?
  echo "The demo exited with code $code."
  timeout 20 wineserver -k 2>/dev/null || true
' _ "$exe" "$shot"
[ -f "$shot" ] && echo "Screenshot of its window: $shot"
