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
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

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
