#!/usr/bin/env bash
# Builds the demo and runs it in its window. Without a display it runs the
# demo on a private X server for a few seconds, saves a screenshot and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
purposes=(build)
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || purposes+=(headless)
"$root/scripts/setup.sh" "${purposes[@]}"
# A first build leaves out the tests and benchmarks, whose packages only
# test.sh installs; a build test.sh configured keeps them.
flags=()
[ -f "$root/build/CMakeCache.txt" ] || flags=(-DGRASS_TESTS=OFF -DGRASS_BENCH=OFF)
BUILD_TARGET=grass "$root/scripts/build.sh" "$root/build" "${flags[@]}"
cd "$root/media"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/grass"
fi
shot="$root/out/screenshot.png"
mkdir -p "$root/out"
echo "No display here: running the demo on a private X server for 5 seconds."
"$root/scripts/with-display.sh" bash -c '
  "$1" & pid=$!
  sleep 5
  win=$(xdotool search --all --onlyvisible --pid "$pid" --name "Swaying Grass" 2>/dev/null | head -n 1)
  [ -n "$win" ] && import -window "$win" "$2"
  if [ -n "$win" ]; then
    xdotool windowfocus --sync "$win" keydown Escape sleep 0.5 keyup Escape 2>/dev/null || kill "$pid"
  else
    kill "$pid"
  fi
  wait "$pid"; echo "The demo exited with code $?."
' _ "$root/build/grass" "$shot"
[ -f "$shot" ] && echo "Screenshot of its window: $shot"
