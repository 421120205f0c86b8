#!/usr/bin/env bash
# make reproducible: the module is built from one commit in two folders of
# different paths and lengths, for each platform it is given out for, and
# the two builds' gm_quillfen.so and gm_quillfen.dll must be the same bytes.
#
#   scripts/check-reproducible.sh [JOBS [COMMIT [PRESET...]]]
#
# COMMIT is HEAD by default; the presets are default (64-bit Linux), linux32,
# win32 and win64. Each folder is a clone of the commit with the
# third-party sources the Windows builds take (third_party/, made by
# scripts/install-windows-deps.sh) copied in; only the module's target is
# built, without the tests. The folders are removed afterwards, unless
# KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${1:-$(nproc)}
commit=$(git rev-parse --verify "${2:-HEAD}^{commit}")
shift $(( $# > 2 ? 2 : $# ))
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default linux32 win32 win64)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-reproducible.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
# Two folders that share no part of their paths below $work.
first=$work/a/quillfen
second=$work/second-folder/a-longer-name/quillfen-copy

for folder in "$first" "$second"; do
  mkdir -p "$(dirname "$folder")"
  git clone -q --no-checkout "$root" "$folder"
  git -C "$folder" checkout -q --detach "$commit"
  if [ -d third_party ]; then cp -a third_party "$folder/"; fi
done

module_of() {  # PRESET -> the module's file name
  case "$1" in win*) echo gm_quillfen.dll ;; *) echo gm_quillfen.so ;; esac
}

failed=0
for preset in "${presets[@]}"; do
  for folder in "$first" "$second"; do
    (cd "$folder" && cmake --preset "$preset" -DQUILLFEN_TESTS=OFF >"$work/$preset.configure.log" 2>&1 &&
       cmake --build --preset "$preset" -j "$jobs" --target gm_quillfen >"$work/$preset.build.log" 2>&1) || {
      echo "make reproducible: $preset does not build in $folder:" >&2
      tail -n 30 "$work/$preset.configure.log" "$work/$preset.build.log" >&2
      exit 1
    }
  done
  module=$(module_of "$preset")
  a=$first/build/$preset/bin/$module
  b=$second/build/$preset/bin/$module
  sum_a=$(sha256sum "$a" | cut -d' ' -f1)
  sum_b=$(sha256sum "$b" | cut -d' ' -f1)
  if [ "$sum_a" = "$sum_b" ]; then
    echo "$preset: $module the same in both folders ($sum_a)"
  else
    failed=1
    echo "$preset: $module differs between the folders: $sum_a and $sum_b" >&2
    echo "  $(cmp -l "$a" "$b" | wc -l) bytes differ; the first:" >&2
    cmp -l "$a" "$b" | head -n 5 >&2 || true
    for path in "$first" "$second"; do
      n=$(strings -a "$a" "$b" | grep -c -F "$path" || true)
      [ "$n" -eq 0 ] || echo "  $n strings name the folder $path" >&2
    done
  fi
done
[ "$failed" -eq 0 ] || { echo "make reproducible: the module depends on the folder it is built in" >&2; exit 1; }
echo "make reproducible: ok (${presets[*]}, commit $commit)"
