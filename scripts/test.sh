#!/usr/bin/env bash
# The test command. Its stages, in the order they run: the host build's
# tests (build/host); static analysis (scripts/analyze.sh); ShellCheck; each
# fuzz target for a bounded time (build/fuzz); the device build's tests,
# 32-bit big-endian MIPS under qemu-user (build/mips); the main command,
# replayed (tests/demo-replay.sh); the docs' recipes as written; --device as
# scripts/device-kit.sh sets it up; the rockspec from a tree of its own
# (build/luarocks); the device release build (build/release); the device's
# instruction count, once (build/bench-device); the host suite under
# AddressSanitizer and UBSan (build/asan); the script tests under valgrind
# (build/vg); and coverage (build/coverage). Every stage runs even when an
# earlier one fails; exits non-zero when any does. Build trees are reused, so
# a second run rebuilds only changes.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$(pwd)
jobs=$(nproc)
t0=$(date +%s)

section() { printf '\n===== %s =====\n' "$*"; }
since() { echo "$(($(date +%s) - $1))s"; }

(. scripts/lib.sh && buildable_here test) || exit 1
section "setup"
if ! bash scripts/setup.sh; then
  echo "setup failed"
  exit 1
fi

declare -A summary
stages=()
failed=0

# stage NAME PASSED COMMAND...: runs one stage; its summary line is
# "NAME: PASSED" when COMMAND succeeds (with PASSED empty, the line COMMAND
# set, such as ctest's count), else says it failed. A failed stage fails the
# run, and the later stages still run.
stage() {
  local name=$1 passed=$2
  shift 2
  stages+=("$name")
  if "$@"; then
    [ -n "$passed" ] && summary[$name]="$name: $passed"
    summary[$name]=${summary[$name]:-"$name: passed"}
  else
    summary[$name]=${summary[$name]:-"$name: failed (see above)"}
    failed=1
  fi
}

# build_target NAME CMAKE_ARGS...: configure and build build/NAME.
build_target() {
  local name=$1 dir=build/$1 t
  shift
  t=$(date +%s)
  section "$name: configure ($dir)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" ||
    { summary[$name]="$name: configure failed, no tests run"; return 1; }
  section "$name: build"
  cmake --build "$dir" -j "$jobs" || { summary[$name]="$name: build failed, no tests run"; return 1; }
  echo "$name: built in $(since "$t")"
}

# test_target NAME CTEST_ARGS...: run its tests; sets summary[NAME] from
# ctest's count.
test_target() {
  local name=$1 dir=build/$1 t log rc line total failures
  shift
  t=$(date +%s)
  section "$name: test"
  log=$dir/ctest.log
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  echo "$name: tested in $(since "$t")"
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
  if [ -n "$line" ]; then
    failures=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    summary[$name]="$name: $((total - failures)) passed, $failures failed"
  else
    summary[$name]="$name: ctest ran no test (exit $rc)"
  fi
  return "$rc"
}

# suite NAME CMAKE_ARGS... [-- CTEST_ARGS...]: builds build/NAME and runs its tests.
suite() {
  local name=$1 cmake_args=() ctest_args=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && ctest_args=("$@")
  build_target "$name" "${cmake_args[@]}" && test_target "$name" "${ctest_args[@]}"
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
    -DCALLLOGLUA_TARGET_SYSROOT="$root/build/target-sysroot" || exit 2
) >"$mips_log" 2>&1 </dev/null &
mips_pid=$!

stage host "" suite host

# Static analysis of the module and the kit: clang-tidy (.clang-tidy's
# checks, through build/host's compile database) and cppcheck.
section "static analysis (scripts/analyze.sh)"
stage analyze "src/, platform/, tests/ and bench/: no finding of clang-tidy or cppcheck" \
  bash scripts/analyze.sh

# ShellCheck on every shell script of the tree, its sources followed as
# .shellcheckrc says: no error or warning (a false positive is disabled at
# its line, with the reason).
section "shellcheck"
stage shellcheck "the shell scripts: no error or warning" \
  bash -c 'git ls-files -z --cached --others --exclude-standard -- "*.sh" .ci/run |
    xargs -0 shellcheck -S warning'

# Each fuzz target for a bounded time; any finding fails the run.
section "fuzz (build/fuzz)"
stage fuzz "6 targets, no finding" bash scripts/fuzz.sh 90

echo
echo "(mips: output of the build that ran alongside, from $mips_log)"
wait "$mips_pid"
mips_build=$?
cat "$mips_log"
mips_tests() {
  case $mips_build in
    0) test_target mips ;;
    3) summary[mips]="mips: target Lua or root build failed, no tests run"; return 1 ;;
    *) summary[mips]="mips: configure or build failed, no tests run"; return 1 ;;
  esac
}
stage mips "" mips_tests

# The main command, and the commands it echoes pasted as they stand; after
# the device build, whose configure would otherwise change a tree under it.
section "demo (build/demo-build)"
stage demo "ran; every echoed command pasted gave the same output" bash tests/demo-replay.sh

# The documentation's recipes for using the module off the device, the
# tool's quick start and its export recipe, in a fresh copy of the checkout
# after the main command alone, as they are written.
section "docs: recipes as written, after the main command alone"
stage docs "the recipes of the README and docs/calllog-sim.md ran as written, after the main command alone" \
  bash tests/docs-recipes.sh

# calllog-sim --device, set up by scripts/device-kit.sh (after the device
# build, whose Lua and root it reuses): the device's interpreter, module and
# byte order against the host's.
section "device mode: scripts/device-kit.sh and calllog-sim --device"
# The whole test runs from a copy of the checkout (its git data included,
# which the test's own copies read) at a path with a blank, as a user's may
# be; the device's Lua and root come along.
device_mode() {
  [ $mips_build = 0 ] || return 1
  local top rc=0
  top=$(mktemp -d "${TMPDIR:-/tmp}/callloglua device mode.XXXXXX") || return 1
  chmod 755 "$top" # the test's pages also run as nobody
  (. scripts/lib.sh && copy_checkout "$top/checkout") && cp -a .git "$top/checkout/" &&
    mkdir -p "$top/checkout/build" &&
    cp -a build/target-lua build/target-sysroot "$top/checkout/build/" &&
    (cd "$top/checkout" && CALLLOG_TEST_OWN_PIDS=1 sh tests/isolate.sh bash tests/device-mode.sh) ||
    rc=1
  rm -rf "$top"
  return $rc
}
stage device "--device runs the device's Lua; descriptions, exports and pages as the host's" \
  device_mode

# The rockspec's test once more from a build tree outside build/host, its
# scratch folder inside the checkout: the copy it builds from must not take
# itself.
section "luarocks: from a build tree of its own (build/luarocks)"
luarocks_tree() {
  (. scripts/lib.sh && build_sim_tree build/luarocks) &&
    sh tests/isolate.sh sh tests/luarocks.sh cmake "$root" "$root/build/luarocks" \
      "$root/build/luarocks/luarocks" "$(command -v lua5.1)"
}
stage luarocks "the rockspec from build/luarocks, a copy of the tracked files" luarocks_tree

# The device release build from a firmware staging tree: module only,
# size-optimised, installed stripped; its ABI, no libgcc 64-bit helper, and
# its size within budget (build/release).
section "release: device module from a staging tree (build/release)"
release_check() {
  [ $mips_build = 0 ] && bash tests/device-release.sh build/mips build/release || return 1
  summary[release]="release: $(sed -n 's/^pages ([0-9]* bytes): .*; \([0-9]*\) in all$/\1 pages/p' \
    build/release/report.txt), $(sed -n 's/^size: .* xz -9 \([0-9]*\) bytes.*/xz -9 \1 bytes/p' \
    build/release/report.txt), ABI, helpers and budgets ok"
}
stage release "" release_check

# The device's instruction count, once, as a check that it runs and prints
# its table (its goals are the benchmark's, not the tests': a missed one,
# exit 3, passes here); and that the module it counts is the one the
# release check staged, byte for byte once stripped.
section "bench: the device's instruction count (scripts/bench.sh --device)"
device_bench() {
  local rc=0 counted=build/bench-device/module/libcallloglua.so.1 stripped
  [ $mips_build = 0 ] || return 1
  bash scripts/bench.sh --device | tee build/bench-device.log || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 3 ] || return 1
  grep -q '^GetTamCalls/msgs100/newest' build/bench-device.log || return 1
  stripped=$(mktemp) && mips-linux-gnu-strip -o "$stripped" "$counted" &&
    cmp "$stripped" build/release/staging/usr/lib/lua/5.1/libcallloglua.so.1 ||
    { echo "bench: the counted module is not the one the release check staged"; rm -f "$stripped"; return 1; }
  rm -f "$stripped"
  summary[bench]="bench: the device's count ran and printed, on the staged module (goals:\
 $(grep -c ': met$' build/bench-device.log) met, $(grep -c ': MISSED$' build/bench-device.log) missed)"
}
stage bench "" device_bench

# The host suite again under AddressSanitizer and UBSan, and the script
# tests under valgrind's memcheck.
stage asan "" suite asan -DCALLLOGLUA_SANITIZE=ON -DCALLLOGLUA_TARGET_NAME=asan
stage vg "" suite vg -DCALLLOGLUA_VALGRIND=ON -DCALLLOGLUA_TARGET_NAME=vg -- -L valgrind

# Line and branch coverage of the module by the host suite, built without
# optimisation: a report, not a gate (build/coverage).
coverage() {
  local cov=--coverage report
  find build/coverage -name '*.gcda' -delete 2>/dev/null
  suite coverage -DCMAKE_BUILD_TYPE=Debug -DCALLLOGLUA_TARGET_NAME=coverage \
    -DCMAKE_C_FLAGS=$cov -DCMAKE_CXX_FLAGS=$cov -DCMAKE_EXE_LINKER_FLAGS=$cov \
    -DCMAKE_SHARED_LINKER_FLAGS=$cov -DCMAKE_MODULE_LINKER_FLAGS=$cov || return 1
  section "coverage: src/ by the host suite (gcovr)"
  report=$(gcovr -r . --filter 'src/' build/coverage --branches -s) || return 1
  gcovr -r . --filter 'src/' build/coverage || return 1
  echo "$report"
  summary[coverage]="coverage: ${summary[coverage]#coverage: }; src/ $(sed -n \
    's/^lines: \([0-9.]*%\).*/lines \1/p' <<<"$report"), $(sed -n \
    's/^branches: \([0-9.]*%\).*/branches \1/p' <<<"$report")"
}
stage coverage "" coverage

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
for name in "${stages[@]}"; do
  echo "${summary[$name]}"
done
exit $failed
