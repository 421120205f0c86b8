#!/usr/bin/env bash
# A Windows build's tests under Wine: its test programs (CTest, preset win32
# or win64), then the command-line tests of the Linux build driving its
# quillfen-host.exe. One Wine server stays up for the whole run.
#   scripts/test-windows.sh win32|win64 [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?win32 or win64}
jobs=${2:-$(nproc)}
case "$arch" in
  win32) runner=scripts/wine-run; client=steamclient.dll ;;
  win64) runner=scripts/wine64-run; client=steamclient64.dll ;;
  *) echo "test-windows.sh: win32 or win64, not $arch" >&2; exit 2 ;;
esac
win=$PWD/build/$arch

$runner --start
trap '$runner --stop' EXIT

# Both parts run; the status says whether either failed.
status=0
ctest --preset "$arch" -j "$jobs" || status=1

echo "Command-line tests against the $arch quillfen-host.exe under Wine"
QUILLFEN_TEST_HOST=$win/bin/quillfen-host.exe \
QUILLFEN_TEST_MODULE=$win/bin/gm_quillfen.dll \
QUILLFEN_TEST_CMOD_DIR=$win/tests/cmod \
QUILLFEN_TEST_OTHER_CLIENT_DIR=$win/tests/other_client \
QUILLFEN_TEST_EMULATOR_CLIENT_DIR=$win/tests/emulator_client \
QUILLFEN_TEST_CLIENT_LIBRARY=$client \
QUILLFEN_TEST_RUNNER=$PWD/$runner \
  build/default/bin/cli_test --gtest_brief=1 || status=1
exit $status
