#!/usr/bin/env bash
# Builds everything, the Windows build too, and runs every test (the Windows
# programs under Wine). --sanitize builds and runs the Linux build under
# AddressSanitizer and UndefinedBehaviorSanitizer instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build"
flags=(-DGRASS_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-sanitize"
  flags+=(-DGRASS_SANITIZE=ON -DGRASS_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
fi
if [ "${1:-}" != "--sanitize" ]; then
  # The Windows build, whose programs the tests run under Wine.
  "$root/scripts/build-windows.sh" "$root/build-windows" -DGRASS_WERROR=ON
  flags+=(-DGRASS_WINDOWS_BUILD="$root/build-windows")
fi
"$root/scripts/build.sh" "$dir" "${flags[@]}"
"$root/scripts/with-display.sh" ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure
# The page in headless Chromium, against this build's grass-capture.
[ "${1:-}" = "--sanitize" ] || "$root/tests/web/run.sh" "$dir"
