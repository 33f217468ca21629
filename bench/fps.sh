#!/usr/bin/env bash
# Frames per second of the real program in a real window (a private X server
# when there is no display), over about ten seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
grass=$(realpath "${1:-$root/build/grass}")  # it runs from media/
"$root/scripts/with-display.sh" bash -c '
  cd "$2/media"
  GRASS_REPORT_FPS=1 "$1" 2>"$3" & pid=$!
  sleep 11
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
' _ "$grass" "$root" /tmp/grass-fps.$$
grep '^fps ' /tmp/grass-fps.$$ | tail -n +2 | awk '{ s += $2; n++ } END { if (n) printf "frames per second: %.1f (mean of %d seconds)\n", s / n, n; else print "no frames counted" }'
rm -f /tmp/grass-fps.$$
