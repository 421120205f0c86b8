#!/usr/bin/env bash
# The timed benchmark (bench/timed.lua) of each build given, under Wine for
# a Windows build, natively for a Linux one, then one table of ratios
# (quillfen-bench timed-table). For a Windows build also qfthreadid.exe:
# what each way of asking which OS thread runs costs there.
#   scripts/bench-windows.sh TABLE_PROGRAM BUILD...
# TABLE_PROGRAM is a Linux build's quillfen-bench; BUILD a preset folder
# name under build/ (win32, win64, win32-luajit, win64-luajit, bench,
# bench51). Each build runs BENCH_PROCESSES times (5), the builds taking
# turns, and a figure is the median of its processes' ratios; BENCH_ROUNDS
# and BENCH_CALLS set the rounds and the calls a round (300 and 20000).
set -euo pipefail
cd "$(dirname "$0")/.."
table=${1:?quillfen-bench of a Linux build}
shift
rounds=${BENCH_ROUNDS:-300}
calls=${BENCH_CALLS:-20000}
processes=${BENCH_PROCESSES:-5}

results=()
threads=()
for build in "$@"; do
  dir=build/$build
  if [ -f "$dir/windows-build.txt" ]; then
    [ -f "$dir/bin/bench/qfbaseline.dll" ] || { echo "bench-windows.sh: no $dir/bin/bench/qfbaseline.dll: build $build first" >&2; exit 2; }
    "scripts/$(sed -n 's/^runner=//p' "$dir/windows-build.txt")" --start
  else
    [ -f "$dir/bin/bench/qfbaseline.so" ] || { echo "bench-windows.sh: no $dir/bin/bench/qfbaseline.so: build $build first" >&2; exit 2; }
  fi
  mkdir -p "$dir/bench"
done

engineOf() {
  case "$1" in lua51) echo "PUC Lua 5.1" ;; luajit) echo LuaJIT ;; *) echo "$1" ;; esac
}

for process in $(seq "$processes"); do
  for build in "$@"; do
    dir=build/$build
    out=$dir/bench/timed-$process.tsv
    about=$dir/windows-build.txt
    if [ -f "$about" ]; then
      runner=scripts/$(sed -n 's/^runner=//p' "$about")
      engine=$(engineOf "$(sed -n 's/^lua=//p' "$about")")
      echo "bench-windows.sh: $build ($engine) under Wine, $process of $processes" >&2
      { printf 'engine\t%s (%s)\n' "$build" "$engine"
        $runner "$dir/bin/quillfen-host.exe" --frames 0 bench/timed.lua bench/cases.lua "$dir/bin/bench" "$rounds" "$calls"
      } > "$out"
      if [ "$process" -eq 1 ]; then
        { printf 'engine\t%s\n' "$build"
          $runner "$dir/bin/bench/qfthreadid.exe"
        } > "$dir/bench/threadid.tsv"
        threads+=("$dir/bench/threadid.tsv")
      fi
    else
      engine=$(engineOf "$(sed -n 's/^QUILLFEN_LUA:[A-Z]*=//p' "$dir/CMakeCache.txt")")
      echo "bench-windows.sh: $build ($engine, Linux), $process of $processes" >&2
      { printf 'engine\tLinux %s (%s)\n' "$build" "$engine"
        "$dir/bin/quillfen-host" --frames 0 bench/timed.lua bench/cases.lua "$dir/bin/bench" "$rounds" "$calls"
      } > "$out"
    fi
    results+=("$out")
  done
done
"$table" timed-table "${results[@]}" -- "${threads[@]}"
