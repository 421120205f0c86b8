#!/usr/bin/env bash
# make test: every part of the tests, one after another, each shown as it
# runs; then one line a part saying what passed and failed in it, and last
# the totals alone on a line, "N passed, N failed". The status is 1 when any
# part failed (its tests, or its build), 2 for a wrong command line.
#   scripts/test-all.sh PART...     (PART: a make target, test-default, ...)
# A part's counts come from what it printed: CTest's "tests failed out of",
# Google Test's "[  PASSED  ]" and "[  FAILED  ]" lines outside a CTest run
# (inside one, they are a failed test's output), and for the fuzzer
# one test a run, passed when the run is done ("Done N runs"). A part whose
# make failed with no failed test counted (its build failed, a test program
# crashed) counts one failure of its own.
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: scripts/test-all.sh PART..." >&2; exit 2; }
make=${MAKE:-make}
logs=${QUILLFEN_TEST_LOGS:-build/test-logs}  # each part's output, kept
mkdir -p "$logs"

# counts LOG: "PASSED FAILED NOTE" from a part's output.
counts() {
  awk '
    # Inside a CTest run, the output of a failed test (its Google Test lines
    # among it) is CTest'"'"'s to count.
    /^Test project / { ctest = 1; next }
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      for (i = 1; i <= NF; i++) {
        if ($i == "failed" && $(i + 1) == "out") { f = $(i - 2); t = $(i + 3) }
      }
      passed += t - f; failed += f; ctest = 0; next
    }
    ctest { next }
    /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4; next }
    /^\[  FAILED  \] [0-9]+ tests?, listed below:/ { failed += $4; next }
    /^INFO: Seed: / { runs++; next }
    /^Done [0-9]+ runs in / { done++; inputs += $2; next }
    END {
      note = ""
      if (runs > 0) {
        passed += done; failed += runs - done
        note = "(fuzzer runs; " inputs + 0 " inputs)"
      }
      print passed + 0, failed + 0, note
    }' "$1"
}

status=0
summary=()
total_passed=0
total_failed=0
for part in "$@"; do
  log=$logs/$part.log
  "$make" --no-print-directory "$part" 2>&1 | tee "$log"
  part_status=${PIPESTATUS[0]}
  read -r passed failed note < <(counts "$log")
  if [ "$part_status" -ne 0 ]; then
    status=1
    if [ "$failed" -eq 0 ]; then
      failed=1
      note="(make failed: status $part_status)"
    fi
  fi
  summary+=("$part: $passed passed, $failed failed${note:+ $note}")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done

echo
printf '%s\n' "${summary[@]}"
echo "$total_passed passed, $total_failed failed"
exit $status
