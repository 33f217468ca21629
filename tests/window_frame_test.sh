#!/usr/bin/env bash
# The shipped program under a window manager that reports its frame extents
# (jwm, in a private Xvfb): the outer frame's corner is at 100,100, where
# Win32 puts the window, and the client area stays 584x561.
set -u
grass=$1 media=$2
source "$(dirname "$0")/private_display.sh"
require_tools Xvfb jwm xdotool xwininfo xprop

start_private_x 1280x1024
start_wm 120

(cd "$media" && exec timeout 120 "$grass") >"$work/demo.txt" 2>&1 &
pid=$!
started+=("$pid")
wait_demo_window "$pid"
[ -n "$win" ] || { cat "$work/demo.txt"; fail "no window appeared"; }

# The window moves once the manager has told its extents; wait for it to settle.
frame="" client=""
for _ in $(seq 50); do
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  info=$(xwininfo -id "$win")
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  client="$(sed -n 's/.*Width: *//p' <<<"$info")x$(sed -n 's/.*Height: *//p' <<<"$info")"
  if [ -n "$extents" ]; then
    IFS=, read -r left right top bottom <<<"$extents"
    frame="$((x - left)),$((y - top))"
    [ "$frame" = "100,100" ] && break
  fi
  sleep 0.1
done
[ -n "$extents" ] || fail "the window manager reported no frame extents"
[ "$frame" = "100,100" ] || fail "the frame's corner is at $frame, not 100,100 (extents $extents)"
[ "$client" = "584x561" ] || fail "the client area is $client, not 584x561"
echo "framed window: corner at 100,100, client area 584x561"
