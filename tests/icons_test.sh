#!/usr/bin/env bash
# grass-media-gen --icons: each hicolor size from a square of the frame's
# lower middle, scaled without shifting or mirroring it, with rounded
# corners; a frame it cannot use is an error that says why.
set -u
gen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v convert >/dev/null || fail "convert is missing"

# 100 x 60: red left of x = 50, blue right of it, a white band at the top that
# the square (42 x 42 at 29,18) leaves out.
convert -size 50x60 xc:red -size 50x60 xc:blue +append \
  -fill white -draw "rectangle 0,0 99,17" "$work/frame.png"
"$gen" --icons "$work/frame.png" "$work/icons" || fail "--icons failed"
pixel() {  # size x y: the icon's pixel as r,g,b,a
  convert "$work/icons/$1x$1/apps/grass.png" -depth 8 -format "%[fx:int(255*u.p{$2,$3}.r)],%[fx:int(255*u.p{$2,$3}.g)],%[fx:int(255*u.p{$2,$3}.b)],%[fx:int(255*u.p{$2,$3}.a)]" info:
}
for n in 16 22 24 32 48 64 128 256; do
  [ "$(identify -format %wx%h "$work/icons/${n}x$n/apps/grass.png")" = "${n}x$n" ] ||
    fail "the ${n}x$n icon has another size"
done
for n in 16 256; do
  [ "$(pixel $n $((n / 4)) 1)" = "255,0,0,255" ] || fail "$n: top left is $(pixel $n $((n / 4)) 1), not red"
  [ "$(pixel $n $((n * 3 / 4)) $((n - 2)))" = "0,0,255,255" ] || fail "$n: bottom right is not blue"
  [ "$(pixel $n 0 0 | cut -d, -f4)" -lt 128 ] || fail "$n: the corner is not rounded off"
done

out=$("$gen" --icons "$work/none.png" "$work/i2" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ "$out" == *"cannot read $work/none.png"* ]] || fail "a missing frame: $rc $out"
convert -size 8x8 xc:red "$work/tiny.png"
out=$("$gen" --icons "$work/tiny.png" "$work/i3" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ "$out" == *"too small"* ]] || fail "a tiny frame: $rc $out"
echo "icons: every size, from the frame's lower middle, corners transparent; bad frames refused"
