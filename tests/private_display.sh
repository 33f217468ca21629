# Sourced by the window tests that need an X server of their own (a window
# manager or a compositor would disturb the tests sharing $DISPLAY).
# Every process is started under a timeout and remembered, and stopped by its
# PID on exit. Sets: work (a scratch directory), DISPLAY.

work=$(mktemp -d)
started=()
stop_started() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap stop_started EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Skips (77) when a tool is missing on a developer's machine; CI installs
# them all (scripts/setup.sh), so there a missing tool fails.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    [ -n "${CI:-}" ] && fail "$tool is missing"
    echo "$tool is missing: skipped"
    exit 77
  done
}

# Runs a command in the background under a timeout; sets last_pid.
start_bg() {  # seconds command...
  local seconds=$1
  shift
  timeout "$seconds" "$@" &
  last_pid=$!
  started+=("$last_pid")
}

# A private Xvfb on a free display number (-displayfd picks it).
start_private_x() {  # WIDTHxHEIGHT [DEPTH]; sets x_pid
  rm -f "$work/display"
  start_bg 600 Xvfb -displayfd 3 -screen 0 "${1}x${2:-24}" -nolisten tcp -noreset 3>"$work/display" 2>/dev/null
  x_pid=$last_pid
  local _
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
}

# jwm on the private display, once it has taken the screen; sets wm_pid.
start_wm() {  # seconds
  start_bg "$1" jwm >/dev/null 2>&1
  wm_pid=$last_pid
  local _
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return
    sleep 0.1
  done
}

# Waits up to 10 s for the demo's window, shown, while pid runs; sets win
# (empty when none came).
wait_demo_window() {  # pid [xdotool search options...]
  local pid=$1 _
  shift
  win=""
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible "$@" --name "Swaying Grass" 2>/dev/null | head -n 1)
    [ -n "$win" ] && return
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.1
  done
}

# Waits up to 30 s for a process to end; sets rc.
wait_exit() {  # pid what
  local _
  for _ in $(seq 300); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "$2: still running after 30 s"
  wait "$1"
  rc=$?
}
