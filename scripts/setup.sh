#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine. Safe to run
# again: it asks apt for nothing when everything is already there.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  lua5.1 liblua5.1-0-dev luajit
  googletest libgtest-dev
  g++-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross
  qemu-user
  clang-14 libclang-rt-14-dev
  dpkg-dev util-linux file binutils clang-format tzdata valgrind
  lua-check luarocks
  busybox chromium-headless-shell
  faketime python3 shellcheck clang-tidy-14 cppcheck gcovr
  lua-busted lua-cjson lua-wsapi lua-cgi
)
commands=(
  cmake make g++ pkg-config lua5.1 luajit mips-linux-gnu-gcc mips-linux-gnu-g++
  mips-linux-gnu-strip mips-linux-gnu-readelf qemu-mips dpkg-source unshare
  file readelf nm strip clang-format valgrind clang-14 clang++-14
  luacheck luarocks
  busybox chromium-headless-shell
  faketime python3 shellcheck clang-tidy-14 cppcheck gcovr
  busted
)

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_missing "${packages[@]}"

for c in "${commands[@]}"; do
  if ! command -v "$c" >/dev/null 2>&1; then
    echo "setup: '$c' is still missing after installing" >&2
    exit 1
  fi
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "setup: /usr/src/googletest is missing" >&2; exit 1; }
echo "setup: all build and test tools present"
