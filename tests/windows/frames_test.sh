#!/usr/bin/env bash
# The same frames on both platforms: frames 1, 2 and 150 of the Windows
# program under Wine (grass-frames.exe: grass.exe with the frame shim) against
# grass-capture's frames for the same scripted clock.
set -euo pipefail
capture=$1 frames_exe=$2 compare=$3 media=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$media" && "$capture" --frames 150 --step 16 --start 1000 --png "$work/linux" >/dev/null)
mkdir -p "$work/windows"
# The shim asks the demo to quit after frame 150.
"$(dirname "$0")/wine_session.sh" bash -c 'cd "$1" && GRASS_FRAMES_DIR="$2" timeout 120 wine "$3"' \
  _ "$media" "$work/windows" "$frames_exe"
status=0
for n in 0001 0002 0150; do
  echo "frame $n:"
  [ -f "$work/windows/frame-$n.ppm" ] || { echo "FAIL: the Windows program wrote no frame $n"; exit 1; }
  "$compare" "$work/linux/frame-$n.png" "$work/windows/frame-$n.ppm" || status=1
done
exit $status
