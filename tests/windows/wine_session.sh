#!/usr/bin/env bash
# Runs a command with Wine ready for it: a fresh private prefix (removed
# afterwards), on a private X server of its own, Wine's start-up bounded. The
# command calls wine itself, each call under a timeout; when it ends, the
# prefix's wineserver is stopped and the X server with it.
# Usage: wine_session.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/grass-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
"$root/scripts/with-display.sh" bash -c '
  timeout 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed or timed out"; exit 1; }
  "$@"
' _ "$@"
