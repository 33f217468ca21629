#!/usr/bin/env bash
# Builds everything, the Windows build too, and runs every test (the Windows
# programs under Wine). --sanitize builds and runs the Linux build under
# AddressSanitizer and UndefinedBehaviorSanitizer instead. Ends with the tests
# that were skipped, each with the reason it gave.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build"
flags=(-DGRASS_WERROR=ON -DGRASS_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-sanitize"
  flags+=(-DGRASS_SANITIZE=ON -DGRASS_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
else
  # The Windows builds, 64- and 32-bit, whose programs the tests run under Wine.
  "$root/scripts/build-windows.sh" "$root/build-windows" -DGRASS_WERROR=ON
  GRASS_WINDOWS_ARCH=i686 GRASS_WINDOWS_DEPS="$root/build-windows/deps" \
    "$root/scripts/build-windows.sh" "$root/build-windows-i686" -DGRASS_WERROR=ON
  flags+=(-DGRASS_BENCH=ON -DGRASS_WINDOWS_BUILD="$root/build-windows"
          -DGRASS_WINDOWS_BUILD_I686="$root/build-windows-i686")
fi
"$root/scripts/build.sh" "$dir" "${flags[@]}"
rc=0
"$root/scripts/with-display.sh" ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure |
  tee "$dir/ctest-output.txt" || rc=$?
# The page in headless Chromium, against this build's grass-capture.
if [ "${1:-}" != "--sanitize" ]; then
  "$root/tests/web/run.sh" "$dir" || rc=$?
fi
"$root/scripts/skipped-tests.sh" "$dir/ctest-output.txt" "$dir/Testing/Temporary/LastTest.log"
exit "$rc"
