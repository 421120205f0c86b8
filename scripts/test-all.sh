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
#
# Wine's own failures are told apart from the tests': scripts/wine-run
# --again-if-wine-crashes, which runs every Windows test program, writes
# each run it made again (Wine crashed, was killed or did not start the
# program) and each it gave up on to the part's Wine log. A part's line
# says how many runs were made again, and a test Wine never started is
# counted as "not started by Wine", not as a failed test; the totals say
# so when there is any.
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: scripts/test-all.sh PART..." >&2; exit 2; }
make=${MAKE:-make}
logs=${QUILLFEN_TEST_LOGS:-build/test-logs}  # each part's output, kept
mkdir -p "$logs"
# Absolute: wine-run writes its notes there from the folder CTest runs it in.
logs=$(cd "$logs" && pwd)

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
total_unstarted=0
for part in "$@"; do
  log=$logs/$part.log
  wine_log=$logs/$part.wine.log
  rm -f "$wine_log"
  QUILLFEN_WINE_LOG=$wine_log "$make" --no-print-directory "$part" 2>&1 | tee "$log"
  part_status=${PIPESTATUS[0]}
  read -r passed failed note < <(counts "$log")
  again=0
  unstarted=0
  if [ -f "$wine_log" ]; then
    again=$(grep -c '^again ' "$wine_log" || true)
    unstarted=$(grep -c '^gave-up ' "$wine_log" || true)
  fi
  # A test Wine never started is no failed test of the project's.
  if [ "$unstarted" -gt "$failed" ]; then unstarted=$failed; fi
  failed=$((failed - unstarted))
  if [ "$part_status" -ne 0 ]; then
    status=1
    if [ "$failed" -eq 0 ] && [ "$unstarted" -eq 0 ]; then
      failed=1
      note="(make failed: status $part_status)"
    fi
  fi
  wine_note=""
  [ "$again" -gt 0 ] && wine_note="Wine failed $again runs, made again"
  [ "$unstarted" -gt 0 ] && wine_note="${wine_note:+$wine_note; }$unstarted not started by Wine (see $wine_log)"
  summary+=("$part: $passed passed, $failed failed${note:+ $note}${wine_note:+ ($wine_note)}")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_unstarted=$((total_unstarted + unstarted))
done

echo
printf '%s\n' "${summary[@]}"
if [ "$total_unstarted" -gt 0 ]; then
  echo "$total_passed passed, $total_failed failed, $total_unstarted not started by Wine"
else
  echo "$total_passed passed, $total_failed failed"
fi
exit $status
