#!/usr/bin/env bash
# grass.exe under Wine (run through wine_session.sh): it opens its window and
# draws, ends with 0 on Escape and on a close request, and with a broken
# vertex shader shows the set-up message and ends with 1.
set -u
exe=$1 closer=$2 media=$3
work=$(mktemp -d)
pid=""  # timeout(1) around wine: a TERM to it reaches wine too
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out.txt" ] && cat "$work/out.txt"; exit 1; }

find_window() {  # NAME: waits up to 120 s for a visible window of that name; sets win
  win=""
  # Generous: Wine's first start in a fresh prefix is slow on a busy machine.
  for _ in $(seq 1200); do
    win=$(xdotool search --all --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$win" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start() {  # DIR: starts the demo in DIR; sets pid
  (cd "$1" && exec timeout 300 wine "$exe") >"$work/out.txt" 2>&1 &
  pid=$!
}

wait_exit() {  # WHAT: waits up to 60 s for the demo to end while Escape is held; sets rc
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fail "$1: still running after 60 s"; fi
  wait "$pid"
  rc=$?
  pid=""
}

# 1. The window and a picture in it: the top row is the clear colour.
start "$media"
find_window "Swaying Grass" || fail "no window appeared"
clear=0
for _ in $(seq 40); do
  import -window "$win" "$work/shot.png" 2>/dev/null &&
    clear=$(convert "$work/shot.png" -crop 500x1+40+0 txt:- | grep -c -i '#323232')
  [ "$clear" -ge 250 ] && break
  sleep 0.5
done
[ "$clear" -ge 250 ] || fail "top row shows the clear colour in only $clear pixels"
# The ground and the grass below it: many colours, not a blank window.
colours=$(convert "$work/shot.png" -format %k info:)
[ "$colours" -ge 1000 ] || fail "only $colours colours in the window"

# 2. Escape, held until the demo has ended.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool keydown Escape
wait_exit "Escape"
xdotool keyup Escape
[ "$rc" -eq 0 ] || fail "exit code $rc after Escape"

# 3. The window manager's close request.
start "$media"
find_window "Swaying Grass" || fail "no window appeared"
"$closer" "$win" || fail "cannot send the close request"
# Wine may let a request that comes while the program is still starting go
# unanswered on a busy machine; a user would click again, and so does this.
for _ in $(seq 11); do
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null && sleep 0.1; done
  kill -0 "$pid" 2>/dev/null || break
  "$closer" "$win" 2>/dev/null || true
done
wait_exit "close request"
[ "$rc" -eq 0 ] || fail "exit code $rc after the close request"

# 4. A vertex shader that does not assemble: the message, then exit code 1.
cp -r "$media" "$work/media"
printf 'vs.1.1\nbogus r0, v0\n' >"$work/media/grass.vsh"
start "$work/media"
find_window "Error" || fail "no message box appeared"
xdotool windowfocus --sync "$win" key Return 2>/dev/null || "$closer" "$win"
wait_exit "message box"
[ "$rc" -eq 1 ] || fail "exit code $rc after the set-up message"
grep -q "grass.vsh" "$work/out.txt" || fail "the assembler's reason did not name grass.vsh"

echo "grass.exe under Wine: draws, ends with 0 on Escape and on close, 1 after the set-up message"
