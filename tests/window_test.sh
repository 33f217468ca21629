#!/usr/bin/env bash
# The shipped program in a real window on the X server named by $DISPLAY:
# it opens its window, shows its picture, and ends with exit code 0 on Escape
# and on a window manager's close request.
set -u
grass=$1 closer=$2 media=$3
if [ -z "${DISPLAY:-}" ]; then echo "no DISPLAY: skipped"; exit 77; fi
for tool in xdotool import convert; do
  command -v $tool >/dev/null || { echo "$tool is missing"; exit 1; }
done
work=$(mktemp -d)
pid="" held=""
trap '[ -n "$held" ] && xdotool keyup "$held"; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

start() {  # starts the demo and waits for its window; sets pid and win
  (cd "$media" && exec "$grass") >"$work/out.txt" 2>&1 &
  pid=$!
  win=""
  for _ in $(seq 100); do
    win=$(xdotool search --all --onlyvisible --pid "$pid" --name "Swaying Grass" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$win" ] || { cat "$work/out.txt"; fail "no window appeared"; }
}

wait_exit() {  # waits up to 30 s for the demo to end; sets rc
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fail "$1: still running after 30 s"; fi
  wait "$pid"
  rc=$?
}

# 1. The window: its client area, and a picture drawn into it.
start
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "584x561" ] || fail "client area is $geometry, not 584x561"
# The top row lies above the ground: at least half of it is the clear colour
# once the first frames are up (slow builds take a while to get there). The
# lower half is grass: at least three quarters of it clearly green, which a
# frame that is only cleared is not.
clear=0 green=0
for _ in $(seq 40); do
  if import -window "$win" "$work/shot.png" 2>/dev/null; then
    clear=$(convert "$work/shot.png" -crop 584x1+0+0 txt:- | grep -c -i '#323232')
    green=$(convert "$work/shot.png" -crop 584x280+0+281 -depth 8 txt:- |
      awk -F'[(),]+' 'NR > 1 && $4 > $3 + 10 && $4 > $5 + 10 { n++ } END { print n + 0 }')
  fi
  [ "$clear" -ge 292 ] && [ "$green" -ge 122640 ] && break
  sleep 0.5
done
[ "$clear" -ge 292 ] || fail "top row shows the clear colour in only $clear pixels"
[ "$green" -ge 122640 ] || fail "lower half shows grass in only $green of 163520 pixels"

# 2. Escape while the window has the focus.
xdotool windowfocus --sync "$win" 2>/dev/null || true
# Held until the demo has ended: the key is polled once a frame, however
# slowly frames come.
xdotool keydown Escape
held=Escape
wait_exit "Escape"
xdotool keyup Escape
held=""
[ "$rc" -eq 0 ] || fail "exit code $rc after Escape"

# 3. The window manager's close request.
start
"$closer" "$win" || fail "cannot send the close request"
wait_exit "close request"
[ "$rc" -eq 0 ] || fail "exit code $rc after the close request"

echo "real window: opens at 584x561, draws, ends with 0 on Escape and on close"
