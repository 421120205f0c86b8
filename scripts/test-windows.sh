#!/usr/bin/env bash
# The Windows build's tests under Wine: its test programs (CTest, preset
# win32), then the command-line tests of the Linux build driving
# quillfen-host.exe. One Wine server stays up for the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
win=$PWD/build/win32

scripts/wine-run --start
trap 'scripts/wine-run --stop' EXIT

# Both parts run; the status says whether either failed.
status=0
ctest --preset win32 -j "$jobs" || status=1

echo "Command-line tests against quillfen-host.exe under Wine"
QUILLFEN_TEST_HOST=$win/bin/quillfen-host.exe \
QUILLFEN_TEST_MODULE=$win/bin/gm_quillfen.dll \
QUILLFEN_TEST_CMOD_DIR=$win/tests/cmod \
QUILLFEN_TEST_OTHER_CLIENT_DIR=$win/tests/other_client \
QUILLFEN_TEST_RUNNER=$PWD/scripts/wine-run \
  build/default/bin/cli_test --gtest_brief=1 || status=1
exit $status
