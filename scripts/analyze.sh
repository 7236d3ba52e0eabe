#!/usr/bin/env bash
# Static analysis of the module (src/), the kit (platform/), the tests
# (tests/) and the benchmarks (bench/): clang-tidy with the checks of
# .clang-tidy, through the compile database of a tree of its own
# (build/analyze, configured with the benchmarks; nothing is built there),
# and cppcheck's warning, portability and performance checks. Prints each
# finding; exits 1 when there is one. A finding that is not a fault is
# suppressed at its line (NOLINT, or cppcheck-suppress), with the reason
# beside it; one in a system header (a library's macro expanded in our
# code) is not ours to fix.
#   scripts/analyze.sh
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
. scripts/lib.sh
install_missing libbenchmark-dev >&2 # for the benchmarks' compile database
build=build/analyze
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALLLOGLUA_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build.log" 2>&1 || {
  echo "analyze: cannot configure $build (its log: $build.log)" >&2
  exit 2
}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "analyze: no clang-tidy (apt-get install clang-tidy-14)" >&2
  exit 2
}
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'src/*.cpp' 'platform/*.c' \
  'tests/*.cpp' 'tests/*.c' 'bench/*.cpp' 'bench/*.c' | grep -x -F -f <(sed -n \
  's|.*"file": "'"$PWD"'/\([^"]*\)".*|\1|p' "$build/compile_commands.json"))
out=$(mktemp)
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 2 "$tidy" -p "$build" --quiet 2>/dev/null |
  grep -E '^/.*: (warning|error): ' | grep -v '^/usr/' | sort -u >"$out"
# The device's own instruction count and its qemu plugin are built for the
# device alone (scripts/bench.sh --device): read here with the host's flags,
# the plugin with the qemu-plugin.h that scripts/qemu-plugin.sh fetched,
# when it has.
read -r -a lua_include <<<"$(pkg-config --cflags-only-I lua5.1)"
for f in bench/device_count.cpp bench/qemu_marks.cpp bench/service_probe.cpp; do
  "$tidy" --quiet "$f" -- -std=c++17 -Iinclude -Isrc -Iplatform/include -Ibench \
    "${lua_include[@]}" 2>/dev/null
done | grep -E '^/.*: (warning|error): ' | grep -v '^/usr/' | sort -u >>"$out"
"$tidy" --quiet bench/device_main.c -- -std=c11 -Iinclude -Isrc -Iplatform/include -Ibench \
  "${lua_include[@]}" 2>/dev/null | grep -E '^/.*: (warning|error): ' >>"$out"
plugin_header=$(ls build/qemu-plugin/include/*/qemu-plugin.h 2>/dev/null | head -n 1)
if [ -n "$plugin_header" ]; then
  "$tidy" --quiet bench/qemu_count.c -- -std=c11 -I"$(dirname "$plugin_header")" 2>/dev/null |
    grep -E '^/.*: (warning|error): ' >>"$out"
else
  echo "analyze: bench/qemu_count.c left to cppcheck: no qemu-plugin.h yet (scripts/qemu-plugin.sh)"
fi
tidy_findings=$(wc -l <"$out")
cat "$out"
cppcheck -q -j "$(nproc)" --enable=warning,portability,performance --inline-suppr --std=c++17 \
  --suppress=missingIncludeSystem --error-exitcode=1 --library=googletest -Iinclude -Isrc \
  -Iplatform/include -Iplatform/calllog -Iplatform/tools -Itests/support -Itests/fuzz \
  src platform tests bench 2>"$out"
cppcheck_rc=$?
cppcheck_findings=$(grep -c ': \(warning\|error\|portability\|performance\|style\):' "$out")
cat "$out"
rm -f "$out"
echo "analyze: ${#files[@]} files; clang-tidy $tidy_findings findings, cppcheck $cppcheck_findings"
[ "$tidy_findings" = 0 ] && [ "$cppcheck_rc" = 0 ]
