#!/usr/bin/env bash
# The command lines of the tools and of the demo, as a Linux user meets them:
# --help on stdout with exit 0, usage errors on stderr with exit 2, --opt=value,
# the OS's reason in errors, output paths taken from where the tool started.
set -u
bin=$1 media=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# case_ NAME EXIT STREAM TEXT COMMAND...: runs COMMAND in $work under a
# timeout; STREAM (out or err) must contain TEXT and the other stream be empty.
case_() {
  local name=$1 want=$2 stream=$3 text=$4
  shift 4
  timeout 60 "$@" >"$work/out" 2>"$work/err"
  local rc=$? got other
  case $stream in
    out) got=$work/out other=$work/err ;;
    err) got=$work/err other=$work/out ;;
  esac
  if [ "$rc" -ne "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$got"; } || [ -s "$other" ]; then
    echo "FAIL: $name: exit $rc (want $want); stdout: $(head -c 300 "$work/out"); stderr: $(head -c 300 "$work/err")"
    failures=$((failures + 1))
  fi
}

cap=$bin/grass-capture asm=$bin/grass-asm gen=$bin/grass-media-gen
missing="No such file or directory"
case_ "capture --help" 0 out "usage: grass-capture" "$cap" --help
case_ "asm --help" 0 out "usage: grass-asm FILE" "$asm" --help
case_ "media-gen --help" 0 out "usage: grass-media-gen" "$gen" --help
case_ "unknown option" 2 err "unrecognized option '--bogus'" "$cap" --bogus
case_ "missing value" 2 err "option '--frames' requires an argument" "$cap" --frames
case_ "bad = value" 2 err "bad value for --frames: 'many'" "$cap" --frames=many
case_ "asm without a file" 2 err "Try 'grass-asm --help'" "$asm"
case_ "media-gen, two dirs" 2 err "expected one DIR" "$gen" a b
case_ "missing shader" 1 err "cannot open $work/nothing.vsh: $missing" "$asm" nothing.vsh
case_ "missing media" 1 err "cannot enter $work/none: $missing" "$cap" --media="$work/none"
case_ "unwritable dump" 1 err "cannot write $work/none/c.txt: $missing" \
  "$cap" --media "$media" --dump-constants none/c.txt
case_ "media-gen into nowhere" 1 err "to none: $missing" "$gen" none

# Outputs relative to the directory the tool started in, in both forms.
case_ "outputs here" 0 out "" "$cap" --media="$media" --frames=2 --png=shots \
  --dump-grass grass.bin --dump-constants=constants.txt
for f in shots/frame-0001.png shots/frame-0002.png grass.bin constants.txt; do
  [ -s "$work/$f" ] || { echo "FAIL: $f was not written in the starting directory"; failures=$((failures + 1)); }
  [ -e "$media/$f" ] && { echo "FAIL: $f was written into the media folder"; failures=$((failures + 1)); }
done

# The demo takes no command line: arguments change nothing, not even --help.
( unset DISPLAY WAYLAND_DISPLAY; timeout 60 "$bin/grass" >"$work/plain.out" 2>&1; echo "exit $?" >>"$work/plain.out" )
( unset DISPLAY WAYLAND_DISPLAY; timeout 60 "$bin/grass" --help -x "two words" >"$work/args.out" 2>&1; echo "exit $?" >>"$work/args.out" )
cmp -s "$work/plain.out" "$work/args.out" ||
  { echo "FAIL: arguments changed what the demo did: $(cat "$work/args.out")"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "tools: help, usage errors, = forms, OS reasons, relative outputs; the demo ignores arguments"
