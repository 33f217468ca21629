#!/usr/bin/env bash
# Builds the Debian package, grass_VERSION_ARCH.deb, of the build in build/
# (or the directory given), into that directory's package/ folder (or the
# second one given). Its dependencies are found by dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
out=${2:-$dir/package}
"$root/scripts/setup.sh" build package
"$root/scripts/build.sh" "$dir"
mkdir -p "$out"
cpack --config "$dir/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
