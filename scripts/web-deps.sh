#!/usr/bin/env bash
# Builds static zlib, libpng, libjpeg-turbo and FreeType with emcc from
# Debian's source packages, once: DIR/VARIANT is the install prefix, DIR/src
# the sources fetched through a deb-src list of our own (nothing of the
# system's apt configuration changes). VARIANT "threads" compiles them for a
# build with shared memory, "single" for one without.
# Usage: web-deps.sh DIR VARIANT
set -euo pipefail
# emcc's JavaScript tools need Debian's node modules, wherever node came from.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
mkdir -p "$1"
dir=$(cd "$1" && pwd)  # apt reads relative paths from its own directories
variant=$2
prefix=$dir/$variant
stamp=$prefix/.complete
[ -f "$stamp" ] && exit 0

packages=(zlib libpng1.6 libjpeg-turbo freetype)
src=$dir/src
have_sources() {
  compgen -G "$src/zlib-*/CMakeLists.txt" >/dev/null &&
    compgen -G "$src/libpng1.6-*/CMakeLists.txt" >/dev/null &&
    compgen -G "$src/libjpeg-turbo-*/CMakeLists.txt" >/dev/null &&
    compgen -G "$src/freetype-*/CMakeLists.txt" >/dev/null
}
if ! have_sources; then
  mkdir -p "$src/lists/partial" "$src/cache/archives/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$src/sources.list"
  apt_opts=(-o Dir::Etc::SourceList="$src/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o Dir::State::Lists="$src/lists" -o Dir::Cache="$src/cache" -qq)
  # As root apt would hand the download to its own user, who cannot write here.
  [ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  echo "Fetching the zlib, libpng, libjpeg-turbo and FreeType sources (apt-get source)"
  apt-get "${apt_opts[@]}" update
  (cd "$src" && apt-get "${apt_opts[@]}" source "${packages[@]}" >/dev/null)
fi
source_of() { compgen -G "$src/$1-*/CMakeLists.txt" | head -n 1 | xargs dirname; }

flags="-O2"
[ "$variant" = threads ] && flags="$flags -pthread"
common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_FLAGS="$flags"
        -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DBUILD_SHARED_LIBS=OFF)
build() {  # NAME SOURCE ARGS...
  local name=$1 source=$2
  shift 2
  echo "Building $name for the web ($variant)"
  emcmake cmake -S "$source" -B "$dir/build-$variant-$name" "${common[@]}" "$@" >/dev/null
  cmake --build "$dir/build-$variant-$name" -j "$(nproc)" >/dev/null
  cmake --install "$dir/build-$variant-$name" >/dev/null
}
# zlib's CMake list wants Windows resource files Debian's source leaves out;
# its library is a handful of C files.
echo "Building zlib for the web ($variant)"
zlib_src=$(source_of zlib)
zlib_obj=$dir/build-$variant-zlib
mkdir -p "$zlib_obj" "$prefix/lib" "$prefix/include"
cp "$zlib_src/zlib.h" "$prefix/include/"
cp "$zlib_src/zconf.h.in" "$prefix/include/zconf.h"  # the plain configuration
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
         inftrees trees uncompr zutil; do
  # shellcheck disable=SC2086
  emcc $flags -DHAVE_UNISTD_H -I"$prefix/include" -c "$zlib_src/$c.c" -o "$zlib_obj/$c.o"
done
emar rcs "$prefix/lib/libz.a" "$zlib_obj"/*.o
zlib=(-DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")
# No SIMD: its integer paths decode the same pixels. Emscripten's CMake
# measures types by running a program under node, which fails with threads;
# wasm32's sizes are known.
build libjpeg-turbo "$(source_of libjpeg-turbo)" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF \
  -DWITH_TURBOJPEG=OFF -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4
build libpng "$(source_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DPNG_HARDWARE_OPTIMIZATIONS=OFF "${zlib[@]}"
build freetype "$(source_of freetype)" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON \
  -DFT_DISABLE_PNG=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON "${zlib[@]}"
touch "$stamp"
