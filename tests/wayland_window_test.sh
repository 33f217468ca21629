#!/usr/bin/env bash
# The shipped program on a Wayland compositor with no X display: its picture
# reaches the compositor, it ends with exit code 0 on a close request, and a
# Present that cannot show anything says so once.
#
# The compositor is weston with its x11 backend inside a private Xvfb. Not the
# headless backend: that one offers no input seat, and SDL 2.26 crashes on a
# compositor without one (SDL's fault, not ours).
set -u
grass=$1 media=$2
source "$(dirname "$0")/private_display.sh"
require_tools Xvfb weston weston-screenshooter convert

start_private_x 1024x768
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=grass-test
# --debug lets weston-screenshooter take pictures of the output.
start_bg 300 weston --backend=x11-backend.so --socket=$socket --width=1024 --height=768 \
  --no-config --debug >"$work/weston.txt" 2>&1
for _ in $(seq 100); do [ -e "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
[ -e "$XDG_RUNTIME_DIR/$socket" ] || { cat "$work/weston.txt"; fail "weston did not start"; }

# Under the sanitizers, leaks are not checked here: libdecor's decoration
# plugin (cairo, fontconfig) keeps what it allocates and is unloaded before the
# check, so its allocations can't even be told apart by library name.
start_demo() {  # [VAR=value...]: the demo on Wayland alone; sets pid
  (cd "$media" && exec env -u DISPLAY WAYLAND_DISPLAY=$socket \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$@" timeout 120 "$grass") \
    >"$work/demo.txt" 2>&1 &
  pid=$!
  started+=("$pid")
}

# Pixels of the clear colour on the compositor's output.
clear_pixels() {
  rm -f "$work"/wayland-screenshot-*.png
  (cd "$work" && WAYLAND_DISPLAY=$socket timeout 20 weston-screenshooter) >/dev/null 2>&1 || return 1
  convert "$work"/wayland-screenshot-*.png -fill black +opaque '#323232' -fill white \
    -opaque '#323232' -format '%[fx:int(mean*w*h+0.5)]' info:
}

# 1. The picture: the sky above the grass is the clear colour, well over a
# hundred rows of it once the first frames are up.
start_demo
seen=0
for _ in $(seq 60); do
  seen=$(clear_pixels) || seen=0
  [ "$seen" -ge $((584 * 100)) ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
[ "$seen" -ge $((584 * 100)) ] || { cat "$work/demo.txt"; fail "only $seen pixels of the clear colour reach the compositor"; }

# 2. A close request. The title bar's close button is drawn by the program
# (libdecor) and weston's x11 backend moves its pointer by relative steps, so
# a scripted click cannot be placed on it reliably; the session's request to
# end (SIGTERM) goes through the same quit path in SDL.
kill -TERM "$pid"
wait_exit "$pid" "close request"
[ "$rc" -eq 0 ] || { cat "$work/demo.txt"; fail "exit code $rc after the close request"; }

# 3. Without a way to show frames (no GL for SDL's streaming surface), Present
# says why once, however many frames are drawn.
start_demo SDL_FRAMEBUFFER_ACCELERATION=0
for _ in $(seq 100); do
  grep -q "cannot be shown" "$work/demo.txt" && break
  sleep 0.1
done
sleep 1  # more frames, which must not repeat it
kill -TERM "$pid"
wait_exit "$pid" "close request without frames"
said=$(grep -c "Present: the frames cannot be shown in the window" "$work/demo.txt")
[ "$said" -eq 1 ] || { cat "$work/demo.txt"; fail "the failing Present was reported $said times"; }

echo "Wayland window: the picture reaches weston, exit 0 on a close request, a failing Present said once"
