#!/usr/bin/env bash
# Rewrites the stored frames the known-frame tests compare with, from the demo
# as it draws now. Only for a deliberate change of the picture: look at the new
# images, and say in the commit why they changed.
# usage: tests/update_frames.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(readlink -f "${1:-$root/build}")
out=$root/tests/fixtures/frames
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The text in the frames, as the known-frame tests draw it: with their font.
export FONTCONFIG_FILE=$build/tests/fonts.conf
[ -f "$FONTCONFIG_FILE" ] || { echo "no $FONTCONFIG_FILE: build the tests first" >&2; exit 1; }
capture() { (cd "$root/media" && "$build/grass-capture" --step 16 --start 1000 "$@" >/dev/null); }
capture --frames 2 --png "$tmp/first"
capture --frames 150 --only 150 --png "$tmp/last"
capture --frames 2 --only 2 --desktop-bits 16 --png "$tmp/16bit"
mkdir -p "$out"
cp "$tmp/first/frame-0001.png" "$tmp/first/frame-0002.png" "$tmp/last/frame-0150.png" "$out/"
cp "$tmp/16bit/frame-0002.png" "$out/frame-0002-16bit.png"
echo "rewrote $(ls "$out" | wc -l) images in $out"
