#!/bin/sh
# Builds the shader fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 30), seeded
# with the media shaders. Exits nonzero when a target crashes.
#   fuzz/run.sh [SECONDS]
set -eu
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${FUZZ_OUT:-$root/build-fuzz}
mkdir -p "$out"

CXX=${CXX:-clang++}
flags="-std=c++17 -g -O1 -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer
       -I$root/platform/include -I$root/platform"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
sources="$root/platform/shader/*.cpp $root/platform/d3dx8/assembler.cpp
         $root/platform/d3dx8/buffer.cpp $root/platform/d3d8/objects.cpp
         $root/platform/common/diagnostics.cpp"

# The platform code once, as objects shared by every target.
objs=""
for src in $sources; do
  obj="$out/$(basename "$src" .cpp).o"
  $CXX $flags $sanitize -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  objs="$objs $obj"
done
$CXX $flags $sanitize -fsanitize=fuzzer "$here/assembler_fuzz.cpp" $objs -o "$out/assembler_fuzz"
$CXX $flags $sanitize -fsanitize=fuzzer "$here/validator_fuzz.cpp" $objs -o "$out/validator_fuzz"
$CXX $flags $sanitize "$here/make_seeds.cpp" $objs -o "$out/make_seeds"

mkdir -p "$out/corpus/assembler" "$out/corpus/validator" "$out/artifacts"
"$out/make_seeds" "$root/media" "$out/corpus/assembler" "$out/corpus/validator" 2>/dev/null

status=0
for target in assembler validator; do
  echo "== $target: ${seconds}s"
  # The assembler reports every rejected input on stderr; keep the run quiet
  # and replay any crash with its report afterwards.
  if ! "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -close_fd_mask=2 -artifact_prefix="$out/artifacts/${target}-" \
      "$out/corpus/$target"; then
    status=1
    for crash in "$out/artifacts/${target}-"*; do
      [ -f "$crash" ] || continue
      echo "== $target crashed on $crash"
      "$out/${target}_fuzz" "$crash" || true
    done
  fi
done
exit $status
