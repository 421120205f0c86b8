#!/usr/bin/env bash
# Installs what quillfen builds and tests with, from Debian's packages.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libluajit-5.1-dev liblua5.1-0-dev
  nlohmann-json3-dev libedit-dev
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev libc++-dev libc++abi-dev valgrind
  lua-check lua-busted
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
