#!/usr/bin/env bash
# The installed tree: `cmake --install` into a scratch prefix, then the
# launcher started from another directory finds the demo's files (in a private
# Xvfb: its window comes up, which it does only once the shaders are made, and
# no file is missing), and the installed capture tool draws from them.
set -u
build=$1
source "$(dirname "$0")/private_display.sh"
require_tools Xvfb xdotool

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.txt" 2>&1 ||
  { cat "$work/install.txt"; fail "cmake --install failed"; }
mkdir "$work/elsewhere"
cd "$work/elsewhere"

"$prefix/bin/grass-capture" --media "$prefix/share/grass" --frames 1 --png shots ||
  fail "the installed grass-capture cannot draw from the installed files"
[ -s shots/frame-0001.png ] || fail "the installed grass-capture wrote no frame"

start_private_x 1024x768
start_bg 120 "$prefix/bin/grass" >"$work/demo.txt" 2>&1
pid=$last_pid
wait_demo_window "$pid"
[ -n "$win" ] || { cat "$work/demo.txt"; fail "the installed demo opened no window"; }
! grep -q "cannot open" "$work/demo.txt" || { cat "$work/demo.txt"; fail "the installed demo misses a file"; }
kill -TERM "$pid"
wait_exit "$pid" "installed demo"
[ "$rc" -eq 0 ] || fail "exit code $rc after the close request"
echo "installed tree: the launcher runs the demo from anywhere, the tools find the files"
