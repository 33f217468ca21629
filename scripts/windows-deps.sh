#!/usr/bin/env bash
# Builds static libpng and libjpeg-turbo for a MinGW-w64 target from Debian's
# source packages, once: DIR/ARCH is the install prefix, DIR/src the sources
# fetched through a deb-src list of our own (nothing of the system's apt
# configuration changes). zlib is Debian's libz-mingw-w64-dev.
# Usage: windows-deps.sh DIR ARCH   (ARCH: x86_64 or i686)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)  # apt reads relative paths from its own directories
arch=$2
triple=$arch-w64-mingw32
prefix=$dir/$arch
stamp=$prefix/.complete
[ -f "$stamp" ] && exit 0

src=$dir/src
mkdir -p "$src/lists/partial" "$src/cache/archives/partial"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$src/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$src/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o Dir::State::Lists="$src/lists" -o Dir::Cache="$src/cache" -qq)
# As root apt would hand the download to its own user, who cannot write here.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
if ! compgen -G "$src/libpng1.6-*/CMakeLists.txt" >/dev/null ||
   ! compgen -G "$src/libjpeg-turbo-*/CMakeLists.txt" >/dev/null; then
  echo "Fetching the libpng and libjpeg-turbo sources (apt-get source)"
  apt-get "${apt_opts[@]}" update
  (cd "$src" && apt-get "${apt_opts[@]}" source libpng1.6 libjpeg-turbo >/dev/null)
fi
png_src=$(compgen -G "$src/libpng1.6-*/CMakeLists.txt" | head -n 1 | xargs dirname)
jpeg_src=$(compgen -G "$src/libjpeg-turbo-*/CMakeLists.txt" | head -n 1 | xargs dirname)

common=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib")
build() {  # NAME SOURCE ARGS...
  local name=$1 source=$2
  shift 2
  echo "Building $name for $triple"
  cmake -S "$source" -B "$dir/build-$arch-$name" "${common[@]}" "$@" >/dev/null
  cmake --build "$dir/build-$arch-$name" -j "$(nproc)" >/dev/null
  cmake --install "$dir/build-$arch-$name" >/dev/null
}
# No SIMD: it needs nasm, and its integer paths decode the same pixels anyway.
build libjpeg-turbo "$jpeg_src" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
build libpng "$png_src" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include"
touch "$stamp"
