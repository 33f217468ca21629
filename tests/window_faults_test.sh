#!/usr/bin/env bash
# The shipped program against what users and the system do to it from
# outside, each on a private Xvfb: signals in every state (drawing,
# minimised, a set-up error's box shown), its window destroyed by another
# client, the X server going away, resizes to sizes no surface can have, and
# an X server whose depth it cannot draw to.
set -u
grass=$1 media=$2
source "$(dirname "$0")/private_display.sh"
require_tools Xvfb jwm xdotool xwininfo xprop

# A media folder without the shaders: set-up fails and shows its box.
mkdir "$work/no-shaders"
cp "$media"/*.png "$media"/*.jpg "$work/no-shaders/"

start_demo() {  # folder; sets pid
  (cd "$1" && exec timeout -k 5 120 "$grass") >"$work/demo.txt" 2>&1 &
  pid=$!
  started+=("$pid")
}

wait_window() {  # name; sets win
  win=""
  for _ in $(seq 100); do
    # xwininfo, not xdotool: SDL's message box has a name xdotool does not match.
    win=$(xwininfo -root -tree 2>/dev/null | awk -v n="\"$1\":" 'index($0, n) { print $1; exit }')
    [ -n "$win" ] && return
    sleep 0.1
  done
  cat "$work/demo.txt"
  fail "no window named $1 appeared"
}

# The processes under pid (the timeout's child, its own children).
descendants() {  # pid
  local c
  for c in $(pgrep -P "$1"); do
    echo "$c"
    descendants "$c"
  done
}

# Every process the demo started is gone within 5 s.
expect_none_left() {  # what pids...
  local what=$1 p _
  shift
  for _ in $(seq 50); do
    for p in "$@"; do kill -0 "$p" 2>/dev/null && { sleep 0.1; continue 2; }; done
    return
  done
  fail "$what: processes $* outlived the demo"
}

start_private_x 1280x1024

# 1. Signals, in each state: the demo ends, nothing it started lives on.
#    Under a window manager, which is what minimises.
start_wm 300
#    state     signal  exit code (0: the window's destruction; else the signal's)
while read -r state signal expected; do
  what="$signal while $state"
  folder=$media name="Swaying Grass"
  [ "$state" = box ] && folder=$work/no-shaders name=Error
  start_demo "$folder"
  wait_window "$name"
  if [ "$state" = minimised ]; then
    # Asked again each second: a busy window manager may not have taken the
    # window in yet when the first request comes.
    for i in $(seq 200); do
      [ $((i % 10)) -eq 1 ] && xdotool windowminimize "$win"
      xprop -id "$win" WM_STATE | grep -q Iconic && break
      sleep 0.1
    done
    xprop -id "$win" WM_STATE | grep -q Iconic || fail "the window was not minimised"
  fi
  sleep 0.5
  children=$(descendants "$pid")
  kill -"$signal" "$(pgrep -P "$pid")"
  wait_exit "$pid" "$what"
  [ "$signal" = KILL ] || [ "$rc" -eq "$expected" ] || fail "$what: exit code $rc, not $expected"
  # shellcheck disable=SC2086
  expect_none_left "$what" $children
done <<'TABLE'
running   TERM 0
running   INT  0
minimised TERM 0
box       TERM 143
box       INT  130
box       KILL 137
TABLE
kill "$wm_pid"
wait "$wm_pid" 2>/dev/null

# 2. The window destroyed by another client: the demo's window is gone, as
#    when it destroys it itself; no X error.
start_demo "$media"
wait_window "Swaying Grass"
xdotool windowclose "$win"
wait_exit "$pid" "window destroyed"
[ "$rc" -eq 0 ] || { cat "$work/demo.txt"; fail "window destroyed: exit code $rc"; }
grep -q "X Error" "$work/demo.txt" && fail "window destroyed: $(cat "$work/demo.txt")"

# 3. Resizes to sizes no window surface can have: refused, said once; the
#    demo draws on at the largest size that works, and ends as usual.
start_demo "$media"
wait_window "Swaying Grass"
while read -r width height; do
  xdotool windowsize "$win" "$width" "$height"
  sleep 1
  kill -0 "$pid" 2>/dev/null || { cat "$work/demo.txt"; fail "resized to ${width}x$height: the demo died"; }
done <<'TABLE'
40000 40000
32767 32767
40000 300
TABLE
# A loaded machine may take a while to answer the last resize.
for _ in $(seq 200); do
  size=$(xwininfo -id "$win" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
  [ "$size" = 16384x300 ] && break
  sleep 0.1
done
kill -TERM "$(pgrep -P "$pid")"
wait_exit "$pid" "huge sizes"
[ "$rc" -eq 0 ] || { cat "$work/demo.txt"; fail "huge sizes: exit code $rc"; }
[ "$(grep -c "cannot be" "$work/demo.txt")" -eq 1 ] || fail "huge sizes: said $(cat "$work/demo.txt")"
[ "$size" = 16384x300 ] || fail "huge sizes: the window is left at $size"

# 4. The X server going away: exit 1, saying so.
start_demo "$media"
wait_window "Swaying Grass"
kill "$(pgrep -P "$x_pid")"
wait_exit "$pid" "X server gone"
[ "$rc" -eq 1 ] || { cat "$work/demo.txt"; fail "X server gone: exit code $rc"; }
[ -s "$work/demo.txt" ] || fail "X server gone: nothing said"

# 5. A palette (8-bit) X server: the demo says which depths it draws on.
start_private_x 640x480 8
start_demo "$media"
wait_exit "$pid" "8-bit display"
[ "$rc" -eq 1 ] || { cat "$work/demo.txt"; fail "8-bit display: exit code $rc"; }
grep -q "bits per pixel" "$work/demo.txt" || fail "8-bit display: $(cat "$work/demo.txt")"

echo "window faults: signals in every state, a destroyed window, the X server's end, huge sizes"
