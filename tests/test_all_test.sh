#!/usr/bin/env bash
# scripts/test-all.sh, the script behind make test, over parts that a
# stand-in make prints: CTest's (with a failed test's own output),
# Google Test's and libFuzzer's closing lines, as they come when all pass and
# when some fail. Each case checks that every
# part's own output is shown, the summary lines after it (the totals last,
# alone) and the status.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUILLFEN_TEST_LOGS=$tmp/logs FAKE=$tmp/parts

# The stand-in make: "make --no-print-directory PART" prints parts/PART.out
# and exits with parts/PART.status.
cat > "$tmp/make" <<'EOF'
#!/usr/bin/env bash
part=${!#}
cat "$FAKE/$part.out"
# What scripts/wine-run would have written of Wine's own failures.
if [ -f "$FAKE/$part.wine" ]; then cat "$FAKE/$part.wine" >> "$QUILLFEN_WINE_LOG"; fi
exit "$(cat "$FAKE/$part.status")"
EOF
chmod +x "$tmp/make"
export MAKE=$tmp/make

failures=0
# part NAME STATUS OUTPUT: what the stand-in does for the part.
part() {
  mkdir -p "$FAKE"
  printf '%s' "$3" > "$FAKE/$1.out"
  echo "$2" > "$FAKE/$1.status"
}
# check WHAT STATUS SUMMARY PART...: runs the parts, compares.
check() {
  local what=$1 want_status=$2 want_summary=$3
  shift 3
  local out status
  out=$("$here/scripts/test-all.sh" "$@")
  status=$?
  local got_summary
  got_summary=$(printf '%s\n' "$out" | tail -n $(($# + 1)))
  local fail=""
  [ "$status" -eq "$want_status" ] || fail+=" status $status, not $want_status;"
  [ "$got_summary" = "$want_summary" ] || fail+=" summary differs;"
  for p in "$@"; do
    grep -qF -- "$(head -n 1 "$FAKE/$p.out")" <<< "$out" || fail+=" the output of $p is not shown;"
  done
  if [ -n "$fail" ]; then
    failures=$((failures + 1))
    printf 'FAILED: %s:%s\n--- wanted ---\n%s\n--- got ---\n%s\n' "$what" "$fail" "$want_summary" "$out"
  else
    echo "ok: $what"
  fi
}

ctest_ok='Test project /x/build/default
1/259 Test #1: A.b ... Passed
100% tests passed, 0 tests failed out of 259

Total Test time (real) =   3.45 sec
'
windows_ok='Test project /x/build/win32
98% tests passed, 0 tests failed out of 61
Command-line tests against the win32 quillfen-host.exe under Wine
[==========] 40 tests from 1 test suite ran. (9000 ms total)
[  PASSED  ] 38 tests.
[  SKIPPED ] 2 tests, listed below:
[  SKIPPED ] CliTest.ConsoleOnATerminal
[  SKIPPED ] CliTest.AnotherThing
'
fuzz_ok='INFO: Seed: 1234
#2 INITED cov: 10 ft: 10 corp: 1/1b exec/s: 0 rss: 40Mb
Done 5000 runs in 31 second(s)
stat::number_executed_units: 5000
INFO: Seed: 5678
Done 4000 runs in 31 second(s)
stat::number_executed_units: 4000
'
part test-default 0 "$ctest_ok"
part test-win32 0 "$windows_ok"
part test-fuzz 0 "$fuzz_ok"
check "every part passes" 0 "test-default: 259 passed, 0 failed
test-win32: 99 passed, 0 failed
test-fuzz: 2 passed, 0 failed (fuzzer runs; 9000 inputs)
360 passed, 0 failed" test-default test-win32 test-fuzz

part test-lua51 2 'Test project /x/build/lua51
12/259 Test #12: HostTest.X ....***Failed    0.01 sec
Running main() from ./googletest/src/gtest_main.cc
[==========] 1 test from 1 test suite ran. (0 ms total)
[  PASSED  ] 0 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] HostTest.X
The following tests FAILED:
	 12 - HostTest.X (Failed)
	 40 - CliTest.Y (Failed)
	 41 - CliTest.Z (Failed)
99% tests passed, 3 tests failed out of 259
Errors while running CTest
make: *** [Makefile:52: test-lua51] Error 8
'
part test-win64 1 'Test project /x/build/win64
100% tests passed, 0 tests failed out of 61
[==========] 40 tests from 1 test suite ran. (9000 ms total)
[  PASSED  ] 37 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] CliTest.Broken
'
part test-asan 2 'CMake Error: the build failed
make: *** [Makefile:40: build-asan] Error 1
'
part test-fuzz-crash 2 'INFO: Seed: 1234
Done 5000 runs in 31 second(s)
INFO: Seed: 5678
==42==ERROR: AddressSanitizer: heap-use-after-free
SUMMARY: libFuzzer: deadly signal
'
check "some parts fail: tests, a build, a fuzzer run" 1 "test-default: 259 passed, 0 failed
test-lua51: 256 passed, 3 failed
test-asan: 0 passed, 1 failed (make failed: status 2)
test-win64: 98 passed, 1 failed
test-fuzz-crash: 1 passed, 1 failed (fuzzer runs; 5000 inputs)
614 passed, 6 failed" test-default test-lua51 test-asan test-win64 test-fuzz-crash

# A part whose tests all passed but that failed after them still fails.
part test-after 2 '100% tests passed, 0 tests failed out of 5
make: *** [Makefile:1: test-after] Error 1
'
check "a part fails after its tests" 1 "test-after: 5 passed, 1 failed (make failed: status 2)
5 passed, 1 failed" test-after

# Wine's own failures apart: runs made again (they then passed) are said;
# a test Wine never started, three times, is not a failed test.
part test-win64-luajit 1 'Test project /x/build/win64-luajit
99% tests passed, 2 tests failed out of 61
Command-line tests against the win64 quillfen-host.exe under Wine
[==========] 40 tests from 1 test suite ran. (9000 ms total)
[  PASSED  ] 40 tests.
'
printf '%s\n' "again Wine did not start it (status 0, no output): library_test.exe --gtest_filter=A.b" \
  "again Wine ended by signal 3: library_test.exe --gtest_filter=A.c" \
  "again Wine did not start it (status 53, no output): library_test.exe --gtest_filter=A.d" \
  "again Wine did not start it (status 53, no output): library_test.exe --gtest_filter=A.d" \
  "gave-up Wine did not start it (status 53, no output): library_test.exe --gtest_filter=A.d" > "$FAKE/test-win64-luajit.wine"
check "Wine's failures are told apart" 1 "test-default: 259 passed, 0 failed
test-win64-luajit: 99 passed, 1 failed (Wine failed 4 runs, made again; 1 not started by Wine (see $tmp/logs/test-win64-luajit.wine.log))
358 passed, 1 failed, 1 not started by Wine" test-default test-win64-luajit

[ "$failures" -eq 0 ]
