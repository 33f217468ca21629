#!/usr/bin/env bash
# Builds grass.exe for Windows with MinGW-w64 into build-windows (or the
# directory given; GRASS_WINDOWS_ARCH=i686 builds the 32-bit program). The
# static libpng and libjpeg are built once and kept in that directory's deps/,
# or in GRASS_WINDOWS_DEPS, which builds for both architectures may share.
# Arguments after the directory go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${GRASS_WINDOWS_ARCH:-x86_64}
dir=${1:-$root/build-windows}
shift || true
"$root/scripts/setup.sh" build windows
deps=${GRASS_WINDOWS_DEPS:-$dir/deps}
"$root/scripts/windows-deps.sh" "$deps" "$arch"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
  -DGRASS_WINDOWS_DEPS="$deps/$arch" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
