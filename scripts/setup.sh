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
  dpkg-dev util-linux file binutils clang-format tzdata
)
commands=(
  cmake make g++ pkg-config lua5.1 luajit mips-linux-gnu-gcc mips-linux-gnu-g++
  mips-linux-gnu-strip mips-linux-gnu-readelf qemu-mips dpkg-source unshare
  file readelf nm strip clang-format
)

as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup: need root (or sudo) to run: $*" >&2
    return 1
  fi
}

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ! -f /usr/src/googletest/CMakeLists.txt ] && ! printf '%s\n' "${missing[@]}" | grep -qx googletest; then
  missing+=(googletest)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

for c in "${commands[@]}"; do
  if ! command -v "$c" >/dev/null 2>&1; then
    echo "setup: '$c' is still missing after installing" >&2
    exit 1
  fi
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "setup: /usr/src/googletest is missing" >&2; exit 1; }
echo "setup: all build and test tools present"
