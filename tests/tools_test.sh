#!/usr/bin/env bash
# The command lines of the tools and of the demo, as a Linux user meets them:
# --help on stdout with exit 0, usage errors on stderr with exit 2, --opt=value,
# the OS's reason in errors, output paths taken from where the tool started,
# outputs whole or absent, never one over another or over the demo's files.
set -u
bin=$1 media=$2 version=$3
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

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# fails_ NAME TEXT COMMAND...: COMMAND exits 1 saying TEXT on one line of
# stderr, and nothing else.
fails_() {
  local name=$1 text=$2
  shift 2
  case_ "$name" 1 err "$text" "$@"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: not one line: $(cat "$work/err")"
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
fails_ "missing shader" "cannot open $work/nothing.vsh: $missing" "$asm" nothing.vsh
case_ "missing media" 1 err "cannot enter $work/none: $missing" "$cap" --media="$work/none"
case_ "unwritable dump" 1 err "cannot write $work/none/c.txt: $missing" \
  "$cap" --media "$media" --dump-constants none/c.txt
touch plain
case_ "media-gen under a file" 1 err "cannot make plain/sub: Not a directory" "$gen" plain/sub

# Outputs relative to the directory the tool started in, in both forms.
case_ "outputs here" 0 out "" "$cap" --media="$media" --frames=2 --png=shots \
  --dump-grass grass.bin --dump-constants=constants.txt
for f in shots/frame-0001.png shots/frame-0002.png grass.bin constants.txt; do
  [ -s "$work/$f" ] || { echo "FAIL: $f was not written in the starting directory"; failures=$((failures + 1)); }
  [ -e "$media/$f" ] && { echo "FAIL: $f was written into the media folder"; failures=$((failures + 1)); }
done

# Each tool names itself and its version on one line; --help mentions it.
for tool in grass-capture grass-asm grass-media-gen; do
  case_ "$tool --version" 0 out "$tool $version" "$bin/$tool" --version
  [ "$(cat "$work/out")" = "$tool $version" ] || fail "$tool --version: $(cat "$work/out")"
  case_ "$tool --help has --version" 0 out "--version" "$bin/$tool" --help
done
case_ "media-gen makes its DIR" 0 out "" "$gen" made/deeper
[ -s made/deeper/grass.png ] && [ -s made/deeper/ground.jpg ] ||
  fail "media-gen wrote nothing into the DIR it made"

# Options that would write nothing, or one output over another or over what
# the demo reads, are usage errors. The demo's files are a copy, so a fault
# cannot harm the real ones.
cp -r "$media" "$work/media"
m=$work/media
ln -s "$m/grass.png" another-name.png
ln "$m/grass.psh" hard-link.psh
for row in \
  "empty --png|bad value for --png: ''|--png=" \
  "empty --heat-map|bad value for --heat-map: ''|--heat-map=" \
  "empty --dump-grass|bad value for --dump-grass: ''|--dump-grass=" \
  "empty --dump-constants|bad value for --dump-constants: ''|--dump-constants=" \
  "empty --media|bad value for --media: ''|--media=" \
  "--only after --frames|--only names a frame after the last|--frames 3 --only 10 --png refused" \
  "--only alone|--only needs --png or --heat-map|--frames 3 --only 2" \
  "two outputs, two spellings|names the same file as --dump-constants: $work/x|--dump-grass x \
    --dump-constants ./sub/../x" \
  "heat map onto a frame|--heat-map names one of the frames of --png|--frames 3 --png refused \
    --heat-map refused/frame-0003.png" \
  "constants onto the shader|names the demo's grass.vsh|--dump-constants $m/grass.vsh" \
  "heat map onto the texture by a link|names the demo's grass.png|--frames 2 \
    --heat-map another-name.png" \
  "constants onto a hard link|names the demo's grass.psh|--dump-constants hard-link.psh" \
  "grass onto the ground|names the demo's ground.jpg|--dump-grass $m/../media/ground.jpg"; do
  IFS='|' read -r name text args <<<"$row"
  # shellcheck disable=SC2086  # the arguments are words
  case_ "$name" 2 err "$text" "$cap" --media "$m" $args
done
for f in grass.png ground.jpg grass.vsh grass.psh; do
  cmp -s "$media/$f" "$m/$f" || fail "$f changed under a refused output"
done
[ -e refused ] && fail "a refused capture made its --png folder"

# A write that fails names the file and the OS's reason, with exit 1: outputs
# on a full device, and stdout on one.
full="/dev/full: No space left on device"
for option in --dump-constants --dump-grass --heat-map; do
  fails_ "$option on a full disk" "cannot write $full" \
    "$cap" --media "$m" --frames 2 "$option" /dev/full
done
nospace="cannot write standard output: No space left on device"
for command in "$asm $m/grass.vsh" "$asm --help" "$asm --version" "$cap --help" "$cap --version" \
  "$gen --help" "$gen --version"; do
  # shellcheck disable=SC2086
  fails_ "$command >/dev/full" "$nospace" bash -c 'exec "$@" >/dev/full' _ $command
done

# Files too large for the process's limit: a write that fails (the signal
# ignored) leaves nothing, not even the temporary; a writer killed in the
# middle of a write (the signal's default) leaves no file under the final name.
# (Not exec'd: the shell in between says how the writer died, not this script.)
capped=(bash -c '[ "$1" = fail ] && trap "" XFSZ; ulimit -f "$2"; shift 2; "$@"; exit $?' _)
for row in \
  "frames|cut/frame-0001.png|$cap --media $m --png cut" \
  "heat map|cut/heat.png|$cap --media $m --frames 2 --heat-map cut/heat.png" \
  "constants|cut/c.txt|$cap --media $m --frames 3 --dump-constants cut/c.txt" \
  "grass|cut/g.bin|$cap --media $m --dump-grass cut/g.bin" \
  "media-gen's images|cut/grass.png|$gen cut" \
  "media-gen's fixtures|cut/many_scans.jpg|$gen --fixtures cut"; do
  IFS='|' read -r name file command <<<"$row"
  rm -rf cut && mkdir cut
  # shellcheck disable=SC2086
  fails_ "$name, failing write" "$file: File too large" "${capped[@]}" fail 1 $command
  [ -e "$file" ] && fail "$name: a failing write left $file"
  ls -A cut | grep -q '^\.' && fail "$name: a failing write left its temporary: $(ls -A cut)"
  rm -rf cut && mkdir cut
  # shellcheck disable=SC2086
  case_ "$name, killed writing" 153 err "" "${capped[@]}" kill 1 $command
  [ -e "$file" ] && fail "$name: a killed writer left $file"
done

# The demo takes no command line: arguments change nothing, not even --help.
( unset DISPLAY WAYLAND_DISPLAY; timeout 60 "$bin/grass" >"$work/plain.out" 2>&1; echo "exit $?" >>"$work/plain.out" )
( unset DISPLAY WAYLAND_DISPLAY; timeout 60 "$bin/grass" --help -x "two words" >"$work/args.out" 2>&1; echo "exit $?" >>"$work/args.out" )
cmp -s "$work/plain.out" "$work/args.out" ||
  { echo "FAIL: arguments changed what the demo did: $(cat "$work/args.out")"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "tools: help, versions, usage errors, = forms, OS reasons, relative outputs, clashing"\
  "outputs, failing and cut writes; the demo ignores arguments"
