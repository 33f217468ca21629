#!/usr/bin/env bash
# The Windows build decodes the demo's images and every test fixture to the
# same pixels as the Linux build (and refuses the same damaged files).
set -euo pipefail
linux=$1 windows=$2 root=$3
files=("$root"/media/*.png "$root"/media/*.jpg "$root"/tests/fixtures/*.png "$root"/tests/fixtures/*.jpg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$linux" "${files[@]}" >"$work/linux.txt"
"$(dirname "$0")/wine_session.sh" bash -c 'timeout 120 wine "$@"' _ "$windows" "${files[@]}" \
  2>/dev/null | tr -d '\r' >"$work/windows.txt"
[ -s "$work/windows.txt" ] || { echo "FAIL: the Windows program printed nothing"; exit 1; }
if ! diff "$work/linux.txt" "$work/windows.txt"; then
  echo "FAIL: decoded pixels differ between the builds (< Linux, > Windows)"
  exit 1
fi
echo "$(wc -l <"$work/linux.txt") images decode the same on both builds"
