#!/usr/bin/env bash
# Configures and builds into a directory (default: build). Arguments after the
# directory go to CMake; BUILD_TARGET, when set, builds that target alone.
# Every script builds with the same flags (warnings are errors, as in CI), so
# run.sh and test.sh share one build instead of rebuilding each other's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRASS_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
