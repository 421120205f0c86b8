#!/usr/bin/env bash
# Installs what the 32-bit Linux build and its tests need, from Debian's
# packages: gcc and g++ with -m32 (gcc-multilib, g++-multilib) and the i386
# packages of LuaJIT, Lua 5.1, libedit and GoogleTest, beside the machine's
# own 64-bit ones. Does nothing that is already done.
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(
  gcc-multilib g++-multilib
  libluajit-5.1-dev:i386 liblua5.1-0-dev:i386 libedit-dev:i386 libgtest-dev:i386
)

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
