#!/usr/bin/env bash
# The commands that build refuse at once a checkout at a path that CMake,
# make or the linker cannot build in, with what to do; they run from a
# copy of their folder, so nothing is built or installed here.
set -uo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd) || exit 1
work=$(mktemp -d "${CALLLOG_SIM_STATE:?}.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
for c in ';' ':' '$' '\' '"' '[' ']' '|' ',' $'\t' $'\r' $'\n'; do
  dir="$work/co${c}py"
  mkdir -p "$dir" && cp -a "$src/scripts" "$dir/" || exit 1
  for command in demo test device-kit "device-module lua-lpeg"; do
    # shellcheck disable=SC2086 # the command's words
    got=$(cd "$dir" && timeout 20 bash scripts/${command% *}.sh ${command#"${command%% *}"} 2>&1 </dev/null)
    rc=$?
    if [ $rc != 1 ] || ! grep -q "^${command% *}: cannot build in .*Clone or copy the checkout" <<<"$got"; then
      echo "FAIL: scripts/${command% *}.sh at $(printf %q "$dir") (exit $rc): $got"
      failures=$((failures + 1))
    fi
  done
done
[ $failures = 0 ] && echo "checkout paths: all refused at once"
exit $((failures > 0))
