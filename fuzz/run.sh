#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 30): the
# shader assembler and token validator seeded with the media shaders, image
# loading seeded with the media and fixture images, and fonts seeded with the
# overlay's font and text. Exits nonzero when a target crashes.
#   fuzz/run.sh [SECONDS]
# FUZZ_TARGETS="image font" picks targets; FUZZ_ARGS adds libFuzzer options
# (-runs=N, -jobs=N ...).
set -eu
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${FUZZ_OUT:-$root/build-fuzz}
targets=${FUZZ_TARGETS:-assembler validator image font}
mkdir -p "$out/obj"

CXX=${CXX:-clang++}
flags="-std=c++17 -g -O1 -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer
       -I$root -I$root/platform/include -I$root/platform $(pkg-config --cflags freetype2 fontconfig)"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
libs="-lpng -ljpeg $(pkg-config --libs freetype2 fontconfig) -lpthread"
# Every platform source but the SDL and web hosts and the Windows glyph source: the
# targets run on the virtual host.
sources=$(ls "$root"/platform/common/*.cpp "$root"/platform/d3d8/*.cpp "$root"/platform/gpu/*.cpp \
             "$root"/platform/shader/*.cpp "$root"/platform/d3dx8/*.cpp "$root"/platform/win32/*.cpp |
          grep -v -e /sdl_host.cpp -e /sdl_main.cpp -e /web_host.cpp -e /font_gdi.cpp)

# The platform code once, as objects shared by every target, in parallel.
export CXX flags sanitize out
printf '%s\n' $sources | xargs -P "$(nproc)" -I{} sh -c \
  '$CXX $flags $sanitize -fsanitize=fuzzer-no-link -c "{}" -o "$out/obj/$(basename "{}" .cpp).o"'
objs=$(for src in $sources; do echo "$out/obj/$(basename "$src" .cpp).o"; done)
for target in $targets; do
  $CXX $flags $sanitize -fsanitize=fuzzer "$here/${target}_fuzz.cpp" $objs $libs \
    -o "$out/${target}_fuzz"
done
$CXX $flags $sanitize "$here/make_seeds.cpp" $objs $libs -o "$out/make_seeds"

mkdir -p "$out/corpus/assembler" "$out/corpus/validator" "$out/corpus/image" "$out/corpus/font" \
  "$out/artifacts"
"$out/make_seeds" "$root" "$out/corpus" 2>/dev/null

status=0
for target in $targets; do
  echo "== $target: ${seconds}s"
  case $target in image) max_len=65536 ;; *) max_len=4096 ;; esac
  # Rejected inputs are reported on stderr; keep the run quiet and replay any
  # crash with its report afterwards.
  # shellcheck disable=SC2086
  if ! "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=$max_len -close_fd_mask=2 -artifact_prefix="$out/artifacts/${target}-" \
      ${FUZZ_ARGS:-} "$out/corpus/$target"; then
    status=1
    for crash in "$out/artifacts/${target}-"*; do
      [ -f "$crash" ] || continue
      echo "== $target crashed on $crash"
      "$out/${target}_fuzz" "$crash" || true
    done
  fi
done
exit $status
