#!/usr/bin/env bash
# The benchmark command: installs what it needs, builds a Release tree in
# build/bench and runs the benchmarks against the stand-ins, in a private IPC
# namespace like the tests. Arguments go to the benchmark binary and replace
# the default repetitions, e.g.
#   scripts/bench.sh --benchmark_filter=GetAll --benchmark_min_time=1
#
#   scripts/bench.sh --instructions
# counts instructions instead, under callgrind, collecting only inside the
# measured calls: two runs, each case and its floor, the second run's table
# with how far each figure moved from the first, then the speed goals; exits
# 3 when one is missed. CALLLOGLUA_BENCH_QUERIES sets the queries counted per
# case (default 10).
#
#   scripts/bench.sh --device
# counts the device's instructions instead: the module's size-optimised
# MIPS build (MinSizeRel, as the release build makes it; or the file that
# CALLLOGLUA_BENCH_MODULE names) under qemu-mips with a counting plugin
# (scripts/qemu-plugin.sh), by the object each instruction lies in; two
# runs, the second's table, then the goals; exits 3 when one is missed. The
# local time is that of TZ=$CALLLOGLUA_BENCH_TZ (default a rule as a
# device's TZ setting gives it, so no machine's zone file is read).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "${1:-}" = --device ]; then
  . scripts/lib.sh
  install_missing cmake make gcc g++ g++-mips-linux-gnu qemu-user util-linux xz-utils
  dir=${CALLLOGLUA_BENCH_BUILD_DIR:-build/bench-device}
  bash scripts/target-lua.sh build/target-lua >/dev/null
  bash scripts/target-sysroot.sh build/target-sysroot >/dev/null
  bash scripts/qemu-plugin.sh build/qemu-plugin
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCALLLOGLUA_TESTS=OFF -DCALLLOGLUA_DEVICE_BENCH=ON \
    -DCALLLOGLUA_TARGET_LUA_DIR="$PWD/build/target-lua" \
    -DCALLLOGLUA_TARGET_SYSROOT="$PWD/build/target-sysroot" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target callloglua_device_bench >/dev/null
  b=$(cd "$dir" && pwd)
  module=$(realpath "${CALLLOGLUA_BENCH_MODULE:-$b/module/libcallloglua.so.1}")
  run=$b/run
  rm -rf "$run"
  mkdir -p "$run/cpath"
  # require "libcallloglua" finds the counted file by this name.
  ln -s "$module" "$run/cpath/libcallloglua.so"
  echo "bench: counting $module" >&2
  status=0
  for n in 1 2; do
    echo "bench: device instruction counts, run $n of 2 (qemu-mips)" >&2
    # The same environment in both runs, down to its length.
    env TZ="${CALLLOGLUA_BENCH_TZ-CET-1CEST,M3.5.0,M10.5.0/3}" \
      LD_LIBRARY_PATH="$b/platform/lib:$b/platform/phonebook:$b/bench" \
      LUA_CPATH="$run/cpath/?.so" CALLLOG_SIM_STATE="$run/state.bin" \
      CALLLOGLUA_BENCH_MARKS="$run/marks.$n" CALLLOGLUA_BENCH_ROWS="$run/rows.$n" \
      CALLLOGLUA_BENCH_EARLIER="$run/rows.$((n - 1))" \
      tests/isolate.sh qemu-mips -L build/target-sysroot \
      -plugin "$PWD/build/qemu-plugin/qemu_count.so,out=$run/marks.$n" \
      "$b/bench/callloglua_device_bench" >"$run/table.$n" || status=$? # 3: a goal missed
  done
  cat "$run/table.2"
  exit "$status"
fi

packages=(cmake make g++ pkg-config lua5.1 liblua5.1-0-dev libbenchmark-dev util-linux valgrind)

. scripts/lib.sh
install_missing "${packages[@]}"

dir=${CALLLOGLUA_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCALLLOGLUA_TESTS=OFF -DCALLLOGLUA_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target callloglua_bench

# A fresh simulated device for every run.
run=$(pwd)/$dir/run
mkdir -p "$run"
rm -f "$run/state.bin"
bench_env=(
  LD_LIBRARY_PATH="$(pwd)/$dir/platform/lib:$(pwd)/$dir/platform/phonebook"
  CALLLOG_SIM_STATE="$run/state.bin"
)
binary=$(pwd)/$dir/bench/callloglua_bench

if [ "${1:-}" = --instructions ]; then
  out=$run/callgrind
  rm -rf "$out"
  mkdir -p "$out"
  status=0
  for n in 1 2; do
    echo "bench: instruction counts, run $n of 2 (callgrind)" >&2
    rm -f "$run/state.bin"
    # The same environment in both runs, down to its length: the counts
    # depend a little on where the stack starts.
    env "${bench_env[@]}" CALLLOGLUA_BENCH_EARLIER="$out/rows.$((n - 1))" \
      CALLLOGLUA_BENCH_CALLGRIND_OUT="$out/run$n" CALLLOGLUA_BENCH_ROWS="$out/rows.$n" \
      tests/isolate.sh setarch -R valgrind -q --tool=callgrind --callgrind-out-file="$out/run$n" \
      --toggle-collect=bench_counted_case --toggle-collect=bench_counted_floor \
      "$binary" >"$out/table.$n" || status=$? # 3: a goal missed; the table is still written
  done
  cat "$out/table.2"
  exit "$status"
fi

if [ $# -eq 0 ]; then
  set -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi
exec env "${bench_env[@]}" tests/isolate.sh "$binary" "$@"
