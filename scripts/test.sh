#!/usr/bin/env bash
# The test command. Builds and tests the module for the build machine
# (build/host) and for the device, 32-bit big-endian MIPS, under qemu-user
# (build/mips); then the host suite again under AddressSanitizer and UBSan
# (build/asan), the script tests under valgrind (build/vg), and each fuzz
# target for a bounded time (build/fuzz). Every stage runs even when an
# earlier one fails; exits non-zero when any does. Build trees are reused, so
# a second run rebuilds only changes.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$(pwd)
jobs=$(nproc)
t0=$(date +%s)

section() { printf '\n===== %s =====\n' "$*"; }
since() { echo "$(($(date +%s) - $1))s"; }

section "setup"
if ! bash scripts/setup.sh; then
  echo "setup failed"
  exit 1
fi

declare -A summary

# build_target NAME CMAKE_ARGS...: configure and build build/NAME.
build_target() {
  local name=$1 dir=build/$1 t
  shift
  t=$(date +%s)
  section "$name: configure ($dir)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" || return 1
  section "$name: build"
  cmake --build "$dir" -j "$jobs" || return 2
  echo "$name: built in $(since "$t")"
}

# test_target NAME: run its tests; sets summary[NAME].
test_target() {
  local name=$1 dir=build/$1 t log rc line total failed
  shift
  t=$(date +%s)
  section "$name: test"
  log=$dir/ctest.log
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  echo "$name: tested in $(since "$t")"
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    summary[$name]="$name: $((total - failed)) passed, $failed failed"
  else
    summary[$name]="$name: ctest ran no test (exit $rc)"
  fi
  return "$rc"
}

build_failed() {
  case $2 in
    1) summary[$1]="$1: configure failed, no tests run" ;;
    2) summary[$1]="$1: build failed, no tests run" ;;
    *) summary[$1]="$1: target Lua or root build failed, no tests run" ;;
  esac
}

# The device build (its Lua, then the tree) runs alongside the host build:
# each has long single-file compiles that would otherwise run one by one.
mkdir -p build
mips_log=build/mips-build.log
(
  section "mips: target Lua and root (build/target-lua, build/target-sysroot)"
  bash scripts/target-lua.sh build/target-lua || exit 3
  bash scripts/target-sysroot.sh build/target-sysroot || exit 3
  build_target mips -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake" \
    -DCALLLOGLUA_TARGET_LUA_DIR="$root/build/target-lua" \
    -DCALLLOGLUA_TARGET_SYSROOT="$root/build/target-sysroot"
) >"$mips_log" 2>&1 </dev/null &
mips_pid=$!

host_rc=0
if build_target host; then
  test_target host || host_rc=1
else
  build_failed host $?
  host_rc=1
fi

# Each fuzz target for a bounded time; any finding fails the run.
section "fuzz (build/fuzz)"
fuzz_rc=0
if bash scripts/fuzz.sh 60; then
  summary[fuzz]="fuzz: 4 targets, no finding"
else
  summary[fuzz]="fuzz: failed (a finding, or the fuzz build; see above)"
  fuzz_rc=1
fi

mips_rc=0
echo
echo "(mips: output of the build that ran alongside, from $mips_log)"
wait "$mips_pid"
mips_build=$?
cat "$mips_log"
if [ $mips_build = 0 ]; then
  test_target mips || mips_rc=1
else
  build_failed mips $mips_build
  mips_rc=1
fi

# The main command, and the commands it echoes pasted as they stand; after
# the device build, whose configure would otherwise change a tree under it.
section "demo (build/demo-build)"
demo_rc=0
if bash tests/demo-replay.sh; then
  summary[demo]="demo: ran; every echoed command pasted gave the same output"
else
  summary[demo]="demo: failed (see above)"
  demo_rc=1
fi

# The documentation's recipes for using the module off the device, and the
# tool's quick start, run as they are written (host only).
section "docs: recipes as written"
docs_rc=0
if [ $host_rc = 0 ] && bash tests/docs-recipes.sh; then
  summary[docs]="docs: the off-device recipes and the quick start ran as written"
else
  summary[docs]="docs: failed (see above)"
  docs_rc=1
fi

# calllog-sim --device, set up by scripts/device-kit.sh (after the device
# build, whose Lua and root it reuses): the device's interpreter, module and
# byte order against the host's.
section "device mode: scripts/device-kit.sh and calllog-sim --device"
device_rc=0
if [ $mips_build = 0 ] && sh tests/isolate.sh bash tests/device-mode.sh; then
  summary[device]="device: --device runs the device's Lua; descriptions, exports and pages as the host's"
else
  summary[device]="device: failed (see above)"
  device_rc=1
fi

# The rockspec's test once more from a build tree outside build/, its scratch
# folder inside the checkout: the copy it builds from must not take itself.
section "luarocks: from a build tree outside build/ (build-luarocks)"
luarocks_rc=0
if (. scripts/lib.sh && build_sim_tree build-luarocks) &&
  sh tests/isolate.sh sh tests/luarocks.sh cmake "$root" "$root/build-luarocks" \
    "$root/build-luarocks/luarocks" "$(command -v lua5.1)"; then
  summary[luarocks]="luarocks: the rockspec from build-luarocks, a copy of the tracked files"
else
  summary[luarocks]="luarocks: failed from build-luarocks (see above)"
  luarocks_rc=1
fi

# The device release build from a firmware staging tree: module only,
# size-optimised, installed stripped; its ABI, no libgcc 64-bit helper, and
# its size within budget (build/release).
section "release: device module from a staging tree (build/release)"
release_rc=0
if [ $mips_build = 0 ] && bash tests/device-release.sh build/mips build/release; then
  summary[release]="release: $(sed -n 's/^pages ([0-9]* bytes): .*; \([0-9]*\) in all$/\1 pages/p' \
    build/release/report.txt), $(sed -n 's/^size: .* xz -9 \([0-9]*\) bytes.*/xz -9 \1 bytes/p' \
    build/release/report.txt), ABI, helpers and budgets ok"
else
  summary[release]="release: failed (see above)"
  release_rc=1
fi

# The host suite again under AddressSanitizer and UBSan, and the script
# tests under valgrind's memcheck.
asan_rc=0
if build_target asan -DCALLLOGLUA_SANITIZE=ON -DCALLLOGLUA_TARGET_NAME=asan; then
  test_target asan || asan_rc=1
else
  build_failed asan $?
  asan_rc=1
fi
vg_rc=0
if build_target vg -DCALLLOGLUA_VALGRIND=ON -DCALLLOGLUA_TARGET_NAME=vg; then
  test_target vg -L valgrind || vg_rc=1
else
  build_failed vg $?
  vg_rc=1
fi

# report NAME STRIP READELF: what would be shipped.
report() {
  local name=$1 strip=$2 readelf=$3 so tmp text data bss
  so=$(cat "build/$name/module-path.txt" 2>/dev/null || true)
  echo "--- $name"
  if [ -z "$so" ] || [ ! -f "$so" ]; then
    echo "module: not built"
    return
  fi
  tmp=$(mktemp)
  cp "$so" "$tmp"
  "$strip" --strip-all "$tmp"
  echo "module: $so"
  echo "size: $(stat -c %s "$so") bytes, stripped ($strip): $(stat -c %s "$tmp") bytes"
  read -r text data bss _ < <(size "$tmp" | tail -n1)
  echo "stripped: text $text, data $data, bss $bss"
  rm -f "$tmp"
  echo "NEEDED: $("$readelf" -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | tr '\n' ' ' | sed 's/ $//')"
  echo "file: $(file -b "$so")"
}
section "modules"
report host strip readelf
report mips mips-linux-gnu-strip mips-linux-gnu-readelf
echo "--- release (the device's module)"
cat build/release/report.txt 2>/dev/null || echo "module: not built"

section "summary (total $(since "$t0"))"
echo "${summary[host]:-host: not run}"
echo "${summary[mips]:-mips: not run}"
echo "${summary[asan]:-asan: not run}"
echo "${summary[vg]:-vg: not run}"
echo "${summary[fuzz]:-fuzz: not run}"
echo "${summary[demo]:-demo: not run}"
echo "${summary[docs]:-docs: not run}"
echo "${summary[device]:-device: not run}"
echo "${summary[luarocks]:-luarocks: not run}"
echo "${summary[release]:-release: not run}"
[ $release_rc = 0 ] && [ $demo_rc = 0 ] && [ $docs_rc = 0 ] && [ $device_rc = 0 ] && [ $luarocks_rc = 0 ] && [ $host_rc = 0 ] && [ $mips_rc = 0 ] && [ $asan_rc = 0 ] && [ $vg_rc = 0 ] && [ $fuzz_rc = 0 ]
