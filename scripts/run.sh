#!/usr/bin/env bash
# Builds the demo and runs it in its window. Without a display it runs the
# demo on a private X server for a few seconds, saves a screenshot and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
BUILD_TARGET=grass "$root/scripts/build.sh" "$root/build"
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
