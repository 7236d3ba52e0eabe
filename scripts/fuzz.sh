#!/usr/bin/env bash
# Fuzzes the module and the kit's readers of outside input with libFuzzer: configures and builds the clang build
# with the fuzz targets (build/fuzz, ASan and UBSan, nothing recovers),
# replays the seed corpus as a regression test, then runs each target for
# its share of SECONDS_TOTAL (default 60) on a copy of its corpus. Exits
# non-zero on any finding, naming the target and the file that shows it; a
# finding copied into tests/fuzz/corpus/<target>/ becomes a regression case
# of every build's fuzz_replay tests.
#
#   scripts/fuzz.sh [SECONDS_TOTAL]
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$(pwd)
total=${1:-60}
dir=${CALLLOGLUA_FUZZ_BUILD_DIR:-build/fuzz}
case $dir in
  /*) ;;
  *) dir=$root/$dir ;;
esac
targets=(latin1 tam_exchange call_entries display_text state_file description)

case $total in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS_TOTAL]" >&2; exit 2 ;;
esac
per=$((total / ${#targets[@]}))
[ "$per" -ge 1 ] || per=1

cc=clang-14 cxx=clang++-14
command -v "$cc" >/dev/null 2>&1 || { cc=clang; cxx=clang++; }

section() { printf '\n===== %s =====\n' "$*"; }

section "fuzz: configure and build ($dir, $cc)"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCALLLOGLUA_FUZZ=ON || exit 1
build_targets=()
for t in "${targets[@]}"; do
  build_targets+=("fuzz_$t" "fuzz_replay_$t")
done
cmake --build "$dir" -j "$(nproc)" --target "${build_targets[@]}" || exit 1

section "fuzz: replay of the corpus"
ctest --test-dir "$dir" -R '\.fuzz_replay\.' --output-on-failure --no-tests=error || {
  echo "fuzz: a corpus file fails (see above)"
  exit 1
}

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LD_LIBRARY_PATH=$dir/platform/lib:$dir/platform/phonebook
findings=()
for t in "${targets[@]}"; do
  section "fuzz: $t for ${per}s"
  work=$dir/fuzz-run/$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings" "$work/tmp"
  cp tests/fuzz/corpus/"$t"/* "$work/corpus/"
  # The phonebook segment's key is fixed: a private IPC namespace keeps the
  # machine's own segment out of reach.
  CALLLOG_SIM_STATE=$work/state.bin TMPDIR=$work/tmp \
    tests/isolate.sh "$dir/fuzz/fuzz_$t" -max_total_time="$per" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" >"$work/log" 2>&1
  rc=$?
  found=$(find "$work/findings" -type f | sort)
  grep -E '^Done [0-9]+ runs' "$work/log" | tail -n1
  echo "$t: corpus $(find tests/fuzz/corpus/"$t" -type f | wc -l) -> $(find "$work/corpus" -type f | wc -l) files"
  left=$(find "$work/tmp" -mindepth 1 -maxdepth 1)
  [ -z "$left" ] || echo "$t: left in TMPDIR: $left"
  if [ $rc != 0 ] || [ -n "$found" ] || [ -n "$left" ]; then
    tail -n 40 "$work/log"
    echo "FINDING in $t (exit $rc), log $work/log"
    for f in $found; do
      echo "  $f"
    done
    findings+=("$t")
  fi
done

section "fuzz: summary"
if [ ${#findings[@]} -gt 0 ]; then
  echo "findings in: ${findings[*]}"
  exit 1
fi
echo "no findings (${per}s for each of ${targets[*]})"
