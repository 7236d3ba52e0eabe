#!/usr/bin/env bash
# The device's own interpreter on the desk: sets up qemu-user, the MIPS cross
# compiler, the device's Lua 5.1 (from Debian's lua5.1 source package) and
# the root its programs see, builds the device build of the module, the
# stand-ins and calllog-sim, the C modules that scripts use most (for the
# device's Lua, from their Debian source packages: scripts/device-module.sh),
# and a calllog-sim for this machine, then writes
# where they lie into device-kit.conf beside the latter. It reuses what the
# test command has built (build/target-lua, build/target-sysroot), and its
# own trees (build/device-kit/host, build/device-kit/mips) on a second run.
# The last line it prints is the command to use.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/lib.sh

buildable_here device-kit || exit 1

install_missing cmake make g++ pkg-config lua5.1 liblua5.1-0-dev util-linux \
  g++-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross qemu-user dpkg-dev busybox
for c in cmake g++ lua5.1 mips-linux-gnu-g++ qemu-mips unshare; do
  command -v "$c" >/dev/null 2>&1 || {
    echo "device-kit: '$c' is still missing after installing" >&2
    exit 1
  }
done

log=build/device-kit/build.log
mkdir -p build/device-kit
: >"$log"
step() {
  echo "device-kit: $1"
  shift
  "$@" >>"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    echo "device-kit: failed; the whole log is in $log" >&2
    exit 1
  }
}

step "the device's Lua (build/target-lua)" bash scripts/target-lua.sh build/target-lua
step "the root of the device's programs (build/target-sysroot)" \
  bash scripts/target-sysroot.sh build/target-sysroot

host=build/device-kit/host
mips=build/device-kit/mips
step "calllog-sim for this machine ($host)" build_sim_tree "$host"
step "the device build of the module, the stand-ins and calllog-sim ($mips)" \
  cmake -S . -B "$mips" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake" \
  -DCALLLOGLUA_TESTS=OFF -DCALLLOGLUA_SIM=ON -DLUA_INCLUDE_DIR="$root/build/target-lua/include"
step "building it" cmake --build "$mips" -j"$(nproc)" \
  --target callloglua calllog phonebook calllog_sim_lua calllog-sim
# The C modules that scripts and their tests use most, for the device's Lua:
# JSON, the file system, and the two that busted needs. Another one is one
# more run of scripts/device-module.sh.
step "the device's C modules (lua-cjson lua-filesystem lua-term lua-system)" \
  bash scripts/device-module.sh lua-cjson lua-filesystem lua-term lua-system

# lua5.1 and lua for the scripts that start an interpreter themselves: the
# device's, under qemu-user.
bin=$root/$host/platform/tools/device-bin
mkdir -p "$bin"
for name in lua5.1 lua; do
  {
    echo '#!/bin/bash'
    echo "# Written by scripts/device-kit.sh: the device's Lua under qemu-user."
    printf 'exec %q -L %q %q "$@"\n' "$(command -v qemu-mips)" "$root/build/target-sysroot" \
      "$root/build/target-lua/bin/lua"
  } >"$bin/$name.tmp"
  chmod +x "$bin/$name.tmp"
  mv "$bin/$name.tmp" "$bin/$name"
done

# One key=value a line; a backslash in a value is written \\, a newline \n.
conf=$root/$host/platform/tools/device-kit.conf
entry() {
  local v=${2//\\/\\\\}
  printf '%s=%s\n' "$1" "${v//$'\n'/\\n}"
}
{
  echo "# Written by scripts/device-kit.sh: what calllog-sim --device runs."
  entry qemu "$(command -v qemu-mips)"
  entry root "$root/build/target-sysroot"
  entry tool "$root/$mips/platform/tools/calllog-sim"
  entry lua "$root/build/target-lua/bin/lua"
  entry bin "$bin"
} >"$conf.tmp"
mv "$conf.tmp" "$conf"
tools=$root/$host/platform/tools
echo "device-kit: ready; the device is kept in ./calllog-sim-device.state"
echo "device-kit: to call it by name: export PATH=$(printf %q "$tools"):\$PATH; then calllog-sim --device COMMAND"
echo "device-kit: or, shorter: alias calllog-device=$(printf %q "$(printf %q "$tools/calllog-sim") --device")"
echo "$(printf %q "$tools/calllog-sim") --device"
