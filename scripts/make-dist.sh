#!/usr/bin/env bash
# make dist: what a user downloads, one archive a platform in dist/:
#
#   quillfen-VERSION-win32.zip     quillfen-VERSION-win64.zip
#   quillfen-VERSION-linux64.tar.gz quillfen-VERSION-linux32.tar.gz
#
# each unpacking to a folder of the same name that holds the module
# (gm_quillfen.dll or gm_quillfen.so), the reference host on the platform's
# own engine with the simulated client beside it, the host on the other
# engine in a subfolder (luajit/ on Windows, lua51/ on Linux) with the same
# module and simulated client, the guide, the reference, the annotations,
# the examples, the companion library and the luacheck definitions, and
# SHA256SUMS, the checksum of every other file in it. dist/SHA256SUMS holds
# the archives' own.
#
# Only the programs and libraries given out are built, in the presets'
# folders. Nothing in an archive depends on when or where it was made: the
# binaries are built reproducibly (make reproducible checks the module),
# and the files' times are the commit's (SOURCE_DATE_EPOCH when set), their
# owners and order fixed.
#
#   scripts/make-dist.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-$(nproc)}
version=$(sed -n 's/^project(quillfen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make dist: no version in CMakeLists.txt" >&2; exit 1; }
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH=$epoch

build() {  # PRESET TARGET...
  local preset=$1
  shift
  echo "make dist: building $* ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target "$@" >/dev/null
}

build default quillfen-host gm_quillfen steamsim steamclient
build lua51 quillfen-host
build linux32 quillfen-host gm_quillfen steamsim steamclient
build linux32-lua51 quillfen-host
build win32 quillfen-host gm_quillfen steamsim
build win64 quillfen-host gm_quillfen steamsim
# The LuaJIT builds take the PUC builds' module and simulated client.
build win32-luajit quillfen-host
build win64-luajit quillfen-host

mkdir -p dist
rm -rf dist/win32 dist/win64 dist/quillfen-"$version"-*
docs=(README.md docs types examples lua luacheck)

# copy STRIP FROM TO FILE...: each FILE of FROM into TO, its debug
# information stripped (the programs' and libraries' own: the rest is kept).
copy() {
  local strip=$1 from=$2 to=$3
  shift 3
  mkdir -p "$to"
  for f in "$@"; do
    "$strip" --strip-debug -o "$to/$f" "$from/$f"
    case "$f" in *.dll | *.exe) unstamp "$to/$f" ;; esac
  done
}

# le32 N: N as the four bytes of a little-endian 32-bit number.
le32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}

# unstamp FILE: mingw's strip writes the time it ran into a PE file's
# header, which the linker left 0 (--no-insert-timestamp): it is made 0
# again, and the header's checksum is made anew, as the linker makes it (the
# 16-bit words summed with their carries, the checksum's own taken as 0,
# and the file's length added).
unstamp() {
  local f=$1 header sum
  header=$(od -An -t u4 -j 60 -N 4 "$f" | tr -d ' ')
  le32 0 | dd of="$f" bs=1 seek=$((header + 8)) conv=notrunc status=none
  le32 0 | dd of="$f" bs=1 seek=$((header + 88)) conv=notrunc status=none
  sum=$(od -An -v -t u2 "$f" | awk -v size="$(stat -c %s "$f")" '
    { for (i = 1; i <= NF; i++) { s += $i; if (s >= 65536) s = s % 65536 + 1 } }
    END { printf "%d\n", s + size }')
  le32 "$sum" | dd of="$f" bs=1 seek=$((header + 88)) conv=notrunc status=none
}

# seal FOLDER ARCHIVE: SHA256SUMS in FOLDER, then the archive of it, the
# same bytes from the same files.
seal() {
  local folder=$1 archive=$2 name
  name=$(basename "$folder")
  (cd "$folder" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
     while IFS= read -r f; do sha256sum -- "$f"; done >SHA256SUMS)
  chmod -R u+rwX,go+rX,go-w "$folder"
  find "$folder" -exec touch -h -d "@$epoch" {} +
  case "$archive" in
    *.zip)
      (cd dist && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -D -@ "$(basename "$archive")") ;;
    *.tar.gz)
      tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C dist -cf - "$name" | gzip -n -9 >"$archive" ;;
  esac
  echo "make dist: $archive"
}

# windows ARCH MINGW_PREFIX CLIENT_DLL
windows() {
  local arch=$1 strip=$2-strip client=$3
  local out=dist/quillfen-$version-$arch
  copy "$strip" "build/$arch/bin" "$out" gm_quillfen.dll quillfen-host.exe lua51.dll steamsim.dll
  cp "build/$arch/bin/$client" "$out/"  # the face: lld-link made it without debug information
  cp -r "${docs[@]}" "$out/"
  # LuaJIT's host, its lua51.dll (LuaJIT's own) and jit.* modules, with the
  # same module and simulated client; the companion library where its
  # require looks, lua\ beside the program.
  copy "$strip" "build/$arch-luajit/bin" "$out/luajit" quillfen-host.exe
  cp "build/$arch-luajit/bin/lua51.dll" "$out/luajit/"
  cp -r "build/$arch-luajit/bin/lua" "$out/luajit/"
  cp lua/quillfenlib.lua "$out/luajit/lua/"
  cp "$out/gm_quillfen.dll" "$out/steamsim.dll" "$out/$client" "$out/luajit/"
  seal "$out" "$out.zip"
}

# linux PLATFORM MAIN_BUILD LUA51_BUILD
linux() {
  local platform=$1 main=$2 other=$3
  local out=dist/quillfen-$version-$platform
  copy strip "build/$main/bin" "$out" gm_quillfen.so quillfen-host steamclient.so libsteamsim.so
  cp -r "${docs[@]}" "$out/"
  # PUC Lua 5.1's host, with the same module and simulated client.
  copy strip "build/$other/bin" "$out/lua51" quillfen-host
  cp "$out/gm_quillfen.so" "$out/steamclient.so" "$out/libsteamsim.so" "$out/lua51/"
  seal "$out" "$out.tar.gz"
}

windows win32 i686-w64-mingw32 steamclient.dll
windows win64 x86_64-w64-mingw32 steamclient64.dll
linux linux64 default lua51
linux linux32 linux32 linux32-lua51

(cd dist && sha256sum quillfen-"$version"-*.zip quillfen-"$version"-*.tar.gz >SHA256SUMS)
echo "make dist: dist/SHA256SUMS"
cat dist/SHA256SUMS
