#!/usr/bin/env bash
# The Debian package of the build: lintian finds no error in it; its desktop
# entry, AppStream metadata and manual pages pass their checkers; and its
# files, extracted with dpkg-deb into a scratch folder, give a launcher that
# starts the demo from / (in a private Xvfb) in a window whose class is the
# desktop entry's StartupWMClass. Nothing is installed into the machine.
set -u
build=$1 version=$2 closer=$3
source "$(dirname "$0")/private_display.sh"
require_tools cpack dpkg-deb dpkg-shlibdeps lintian appstreamcli desktop-file-validate man \
  file Xvfb xdotool xprop

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.txt" 2>&1 ||
  { cat "$work/cpack.txt"; fail "cpack failed"; }
deb=$work/package/grass_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/package"; fail "no $(basename "$deb")"; }

lintian --tag-display-limit 0 --fail-on error "$deb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian reports errors"; }
grep -q "^Depends: .*libsdl2" <(dpkg-deb -f "$deb") || fail "the package does not depend on SDL2"

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/grass usr/libexec/grass/grass usr/bin/grass-capture usr/bin/grass-asm \
         usr/bin/grass-media-gen usr/share/grass/grass.vsh usr/share/doc/grass/copyright; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
desktop=$(ls "$root"/usr/share/applications/*.desktop)
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $(basename "$desktop")"
for f in "$root"/usr/share/metainfo/*.xml; do
  appstreamcli validate --no-net "$f" >"$work/appstream.txt" 2>&1 ||
    { cat "$work/appstream.txt"; fail "appstreamcli rejects $(basename "$f")"; }
done
for n in 16 22 24 32 48 64 128 256; do
  file "$root/usr/share/icons/hicolor/${n}x$n/apps/grass.png" | grep -q "$n x $n, 8-bit/color RGBA" ||
    fail "no ${n}x$n icon"
done
pages=0
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  pages=$((pages + 1))
done
for program in grass grass-capture grass-asm grass-media-gen; do
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done

# Each program answers --version with its name and the version.
[ "$("$root/usr/bin/grass" --version)" = "grass $version" ] || fail "grass --version"
for tool in grass-capture grass-asm grass-media-gen; do
  [ "$("$root/usr/bin/$tool" --version)" = "$tool $version" ] || fail "$tool --version"
done

start_private_x 1024x768
cd /
start_bg 120 "$root/usr/bin/grass" >"$work/demo.txt" 2>&1
pid=$last_pid
wait_demo_window "$pid"
[ -n "$win" ] || { cat "$work/demo.txt"; fail "the packaged launcher opened no window"; }
! grep -q "cannot open" "$work/demo.txt" || { cat "$work/demo.txt"; fail "the packaged demo misses a file"; }
class=$(xprop -id "$win" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$class" = "$wanted" ] || fail "the window's class is '$class', the desktop entry's '$wanted'"
"$closer" "$win" || fail "cannot send the close request"
wait_exit "$pid" "packaged demo"
[ "$rc" -eq 0 ] || fail "exit code $rc after the close request"
sed 's/^/lintian: /' "$work/lintian.txt"
echo "package: lintian finds no error, the desktop files and $pages manual pages pass, the launcher runs"
