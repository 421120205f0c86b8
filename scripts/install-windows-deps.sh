#!/usr/bin/env bash
# Installs what the 32-bit and 64-bit Windows builds and their tests need,
# from Debian's packages: the mingw-w64 i686 and x86-64 cross compilers,
# clang and lld-link for the simulated client's face (MSVC's ABI), Wine with
# its 32-bit and 64-bit halves, and the source of Lua 5.1 (Debian's lua5.1
# source package), unpacked into third_party/lua5.1 for the Windows hosts to
# embed; LuaJIT from Debian's luajit source package, cross-built as lua51.dll
# for each architecture into third_party/luajit/win32 and win64 (the
# win32-luajit and win64-luajit builds).
# Does nothing that is already done.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(
  g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  dpkg-dev xz-utils
  clang lld
  gcc-multilib make
)

need_update=0

# Wine's 32-bit half comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  need_update=1
fi

# The machine's apt sources may list binary packages only. The source
# package comes from the same archive: copy the machine's own Debian entries
# (the stanzas with Debian's addresses or signed with its archive key) with
# their type changed to deb-src, so no archive address lives here.
src_list=/etc/apt/sources.list.d/quillfen-deb-src.sources
src_legacy=/etc/apt/sources.list.d/quillfen-deb-src.list
if [ ! -e "$src_list" ] && [ ! -e "$src_legacy" ] && ! apt-get source --print-uris lua5.1 >/dev/null 2>&1; then
  entries=$(for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         ( /(^|\n)URIs:[^\n]*debian\.org/ || /(^|\n)Signed-By:[^\n]*debian-archive-keyring/ ) &&
         /(^|\n)Types:[^\n]*deb/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
  done)
  if [ -n "$entries" ]; then
    printf '%s\n' "$entries" | $sudo tee "$src_list" >/dev/null
  elif [ -e /etc/apt/sources.list ] && grep -qE '^deb [^#]*debian\.org' /etc/apt/sources.list; then
    grep -E '^deb [^#]*debian\.org' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' \
      | $sudo tee "$src_legacy" >/dev/null
  else
    echo "No Debian entry in the apt sources to take the source package from" >&2
    exit 1
  fi
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Also when the lists were cleared since the source entries were made.
if [ "$need_update" -eq 0 ] && { [ ! -f third_party/lua5.1/src/lua.h ] || [ ! -f third_party/luajit/win64/lua51.dll ]; } \
   && ! apt-get source --print-uris luajit >/dev/null 2>&1; then
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Lua 5.1 from Debian's source package, patches applied (dpkg-source does
# that when it unpacks).
lua_dir=third_party/lua5.1
if [ ! -f "$lua_dir/src/lua.h" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # apt downloads as its own user where it can write.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  (cd "$work" && apt-get source -qq lua5.1 >/dev/null)
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'lua5.1-*' | head -n 1)
  [ -n "$unpacked" ] && [ -f "$unpacked/src/lua.h" ] || { echo "lua5.1 source did not unpack" >&2; exit 1; }
  rm -rf "$lua_dir"
  mkdir -p third_party
  mv "$unpacked" "$lua_dir"
  echo "Lua 5.1 source in $lua_dir"
fi

# LuaJIT from Debian's source package (patches applied), cross-built by its
# own makefile as lua51.dll with its import library and headers, once for
# each architecture. Its build tools run on this machine with the target's
# pointer size (gcc -m32 for i686). The 32-bit DLL takes libgcc inside
# (its 64-bit division), so it needs no libgcc_s_dw2-1.dll.
luajit_dir=third_party/luajit
if [ ! -f "$luajit_dir/win32/jit/v.lua" ] || [ ! -f "$luajit_dir/win64/jit/v.lua" ]; then
  ljwork=$(mktemp -d)
  trap 'rm -rf "${work:-}" "$ljwork"' EXIT
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$ljwork"; fi
  (cd "$ljwork" && apt-get source -qq luajit >/dev/null)
  unpacked=$(find "$ljwork" -mindepth 1 -maxdepth 1 -type d -name 'luajit-*' | head -n 1)
  [ -n "$unpacked" ] && [ -f "$unpacked/src/luajit.h" ] || { echo "luajit source did not unpack" >&2; exit 1; }
  for arch in win32 win64; do
    case "$arch" in
      win32) flags=(HOST_CC="gcc -m32" CROSS=i686-w64-mingw32-
                    TARGET_SHLDFLAGS=-static-libgcc TARGET_LDFLAGS=-static-libgcc) ;;
      win64) flags=(CROSS=x86_64-w64-mingw32-) ;;
    esac
    rm -rf "$ljwork/$arch"
    cp -r "$unpacked" "$ljwork/$arch"
    make -C "$ljwork/$arch/src" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" TARGET_SYS=Windows BUILDMODE=dynamic "${flags[@]}" >"$ljwork/$arch.log" 2>&1 \
      || { tail -n 20 "$ljwork/$arch.log" >&2; echo "LuaJIT did not build for $arch" >&2; exit 1; }
    rm -rf "${luajit_dir:?}/$arch"
    mkdir -p "$luajit_dir/$arch/include"
    cp "$ljwork/$arch/src/lua51.dll" "$ljwork/$arch/src/libluajit-5.1.dll.a" "$luajit_dir/$arch/"
    cp "$ljwork/$arch/src/"{lua.h,luaconf.h,lualib.h,lauxlib.h,luajit.h,lua.hpp} "$luajit_dir/$arch/include/"
    # The jit.* modules (-jv, -jdump, jit.util), vmdef.lua made by the build.
    mkdir -p "$luajit_dir/$arch/jit"
    cp "$ljwork/$arch/src/jit/"*.lua "$luajit_dir/$arch/jit/"
    echo "LuaJIT for $arch in $luajit_dir/$arch"
  done
fi
