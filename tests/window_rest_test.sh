#!/usr/bin/env bash
# The shipped program rests while minimised (under jwm, in a private Xvfb): it
# uses under 2% of one core over 2 s, a close request still ends it, and once
# restored it draws again and Escape ends it.
set -u
grass=$1 closer=$2 media=$3
source "$(dirname "$0")/private_display.sh"
require_tools Xvfb jwm xdotool xprop

start_private_x 1280x1024
start_wm 120

start_demo() {  # sets pid and win
  (cd "$media" && exec "$grass") >"$work/demo.txt" 2>&1 &
  pid=$!
  started+=("$pid")
  wait_demo_window "$pid" --pid "$pid"
  [ -n "$win" ] || { cat "$work/demo.txt"; fail "no window appeared"; }
}

cpu_ticks() {  # user + system time of the demo so far, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"
}

# Percent of one core the demo used over the given seconds.
cpu_percent() {  # seconds
  local before after
  before=$(cpu_ticks)
  sleep "$1"
  after=$(cpu_ticks)
  echo $(( (after - before) * 100 / ($(getconf CLK_TCK) * $1) ))
}

minimise() {
  xdotool windowminimize --sync "$win" || fail "cannot minimise the window"
  sleep 0.5  # the frame under way is finished
}

# 1. Minimised: at rest; closed from outside, it ends with 0.
start_demo
minimise
busy=$(cpu_percent 2)
echo "minimised: $busy% of one core over 2 s"
[ "$busy" -lt 2 ] || fail "minimised, the demo used $busy% of one core"
"$closer" "$win" || fail "cannot send the close request"
wait_exit "$pid" "close request while minimised"
[ "$rc" -eq 0 ] || { cat "$work/demo.txt"; fail "exit code $rc after the close request while minimised"; }

# 2. Restored, it draws again; Escape ends it.
start_demo
minimise
xdotool windowactivate --sync "$win" || fail "cannot restore the window"
drawing=$(cpu_percent 1)
[ "$drawing" -ge 20 ] || fail "restored, the demo used only $drawing% of one core: it does not draw"
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool keydown Escape
wait_exit "$pid" "Escape after the restore"
xdotool keyup Escape
[ "$rc" -eq 0 ] || { cat "$work/demo.txt"; fail "exit code $rc after Escape"; }
echo "minimised: at rest, closes; restored: draws, ends on Escape"
