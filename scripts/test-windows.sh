#!/usr/bin/env bash
# A Windows build's tests under Wine: its test programs (CTest), then the
# command-line tests of the Linux build driving its quillfen-host.exe. One
# Wine server stays up for the whole run.
#   scripts/test-windows.sh BUILD [JOBS]
# BUILD is a preset (win32, win64, win32-luajit, win64-luajit) or the
# folder of any Windows build (build/win32, or one made elsewhere); what
# it is (its architecture, its client library, its Lua) it says itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?a Windows preset or build folder}
jobs=${2:-$(nproc)}
if [ -d "$build" ]; then
  win=$(cd "$build" && pwd)
else
  win=$PWD/build/$build
fi
# The build's own description (cmake/windows.cmake writes it).
about=$win/windows-build.txt
if [ ! -f "$about" ]; then
  echo "test-windows.sh: $build is not a configured Windows build (no $about)" >&2
  exit 2
fi
value() { sed -n "s/^$1=//p" "$about"; }
runner=scripts/$(value runner)
client=$(value client)
engine=$(value lua)
case "$runner" in
  scripts/wine-run|scripts/wine64-run) ;;
  *) echo "test-windows.sh: $about names no Wine wrapper of the project" >&2; exit 2 ;;
esac

$runner --start
trap '$runner --stop' EXIT

# Both parts run; the status says whether either failed.
status=0
ctest --test-dir "$win" --output-on-failure -j "$jobs" || status=1

echo "Command-line tests against the $(basename "$win") quillfen-host.exe ($engine) under Wine"
QUILLFEN_TEST_HOST=$win/bin/quillfen-host.exe \
QUILLFEN_TEST_MODULE=$win/bin/gm_quillfen.dll \
QUILLFEN_TEST_CMOD_DIR=$win/tests/cmod \
QUILLFEN_TEST_OTHER_CLIENT_DIR=$win/tests/other_client \
QUILLFEN_TEST_EMULATOR_CLIENT_DIR=$win/tests/emulator_client \
QUILLFEN_TEST_CLIENT_LIBRARY=$client \
QUILLFEN_TEST_RUNNER=$PWD/$runner \
  build/default/bin/cli_test --gtest_brief=1 || status=1
exit $status
