#!/usr/bin/env bash
# After a ctest run, lists the tests it skipped, each with its reason: the
# message of a skipped GoogleTest case, or else the last line the test printed.
# Usage: skipped-tests.sh CTEST_OUTPUT LastTest.log
set -euo pipefail
names=$(sed -n '/^The following tests did not run:/,/^$/s/^\s*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1")
[ -n "$names" ] || exit 0
echo
echo "Skipped tests (counted as passed above):"
while IFS= read -r name; do
  reason=$(awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); mine = ($0 == name); next }
    mine && /^Output:$/ { out = 1; getline; next }
    mine && out && /^<end of output>$/ { exit }
    mine && out {
      if (next_is_reason) { reason = $0; next_is_reason = 0; found = 1 }
      else if (/: Skipped$/) next_is_reason = 1
      else if (!found && $0 != "" && $0 !~ /^\[/) reason = $0
    }
    END { print reason }' "$2")
  echo "  $name: ${reason:-(no reason given)}"
done <<<"$names"
