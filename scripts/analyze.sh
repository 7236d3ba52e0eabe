#!/usr/bin/env bash
# Static analysis of the module (src/) and the kit (platform/): clang-tidy
# with the checks of .clang-tidy, through BUILD_DIR's compile database
# (default build/host, which the test command has built), and cppcheck's
# warning, portability and performance checks. Prints each finding; exits 1
# when there is one. A finding that is not a fault is suppressed at its
# line (NOLINT, or cppcheck-suppress), with the reason beside it.
#   scripts/analyze.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
build=${1:-build/host}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "analyze: no $build/compile_commands.json: configure $build first (scripts/test.sh does)" >&2
  exit 2
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "analyze: no clang-tidy (apt-get install clang-tidy-14)" >&2
  exit 2
}
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'src/*.cpp' 'platform/*.c')
out=$(mktemp)
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 2 "$tidy" -p "$build" --quiet 2>/dev/null |
  grep -E '^/.*: (warning|error): ' | sort -u >"$out"
tidy_findings=$(wc -l <"$out")
cat "$out"
cppcheck -q -j "$(nproc)" --enable=warning,portability,performance --inline-suppr --std=c++17 \
  --suppress=missingIncludeSystem --error-exitcode=1 -Iinclude -Isrc -Iplatform/include \
  -Iplatform/calllog -Iplatform/tools src platform 2>"$out"
cppcheck_rc=$?
cppcheck_findings=$(grep -c ': \(warning\|error\|portability\|performance\|style\):' "$out")
cat "$out"
rm -f "$out"
echo "analyze: ${#files[@]} files; clang-tidy $tidy_findings findings, cppcheck $cppcheck_findings"
[ "$tidy_findings" = 0 ] && [ "$cppcheck_rc" = 0 ]
