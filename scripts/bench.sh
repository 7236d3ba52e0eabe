#!/usr/bin/env bash
# The benchmark command: installs what it needs, builds a Release tree in
# build/bench and runs the benchmarks against the stand-ins, in a private IPC
# namespace like the tests. Arguments go to the benchmark binary and replace
# the default repetitions, e.g.
#   scripts/bench.sh --benchmark_filter=GetAll --benchmark_min_time=1
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(cmake make g++ pkg-config lua5.1 liblua5.1-0-dev libbenchmark-dev util-linux)

. scripts/lib.sh
install_missing "${packages[@]}"

dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCALLLOGLUA_TESTS=OFF -DCALLLOGLUA_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target callloglua_bench

# A fresh simulated device and phonebook for every run.
run=$(pwd)/$dir/run
mkdir -p "$run"
rm -f "$run/state.bin" "$run/phonebook.txt"

if [ $# -eq 0 ]; then
  set -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi
exec env \
  LD_LIBRARY_PATH="$(pwd)/$dir/platform/lib:$(pwd)/$dir/platform/phonebook" \
  CALLLOG_SIM_STATE="$run/state.bin" \
  PHONEBOOK_SIM_FILE="$run/phonebook.txt" \
  tests/isolate.sh "$(pwd)/$dir/bench/callloglua_bench" "$@"
