#!/usr/bin/env bash
# Runs the main command, then pastes every command it echoed into a fresh
# shell, in order: each must work as it stands and print what it printed in
# the demo (digits aside, since the sample's dates are relative to now). The
# test command's build trees must keep their settings.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=build/demo-replay
mkdir -p "$out"

# The settings of every build tree but the demo's own.
settings() {
  local cache
  for cache in build/*/CMakeCache.txt; do
    [ -f "$cache" ] && [ "$cache" != build/demo-build/CMakeCache.txt ] || continue
    echo "$cache"
    grep -v '^#' "$cache"
  done | md5sum
}
before=$(settings)
bash scripts/demo.sh >"$out/demo.txt"
[ "$before" = "$(settings)" ] || {
  echo "demo-replay: the demo changed another build tree's settings" >&2
  exit 1
}

# The demo's own lines (headings, notes) are not output of a command.
commands_and_output() {
  sed -n '/^\$ /,$p' "$1" | grep -Ev '^$|^===== |^\(|^open |^to call ' | sed -E 's/[0-9]+/#/g'
}

rm -f build/demo/device.state
grep '^\$ ' "$out/demo.txt" | sed 's/^\$ //' >"$out/commands.sh"
(
  set -e
  while IFS= read -r cmd; do
    echo "\$ $cmd"
    eval "$cmd"
  done <"$out/commands.sh"
) >"$out/replay.txt" 2>&1 </dev/null || {
  echo "demo-replay: a pasted command failed:" >&2
  tail -n 5 "$out/replay.txt" >&2
  exit 1
}
if ! diff <(commands_and_output "$out/demo.txt") <(commands_and_output "$out/replay.txt"); then
  echo "demo-replay: the pasted commands printed something else than in the demo" >&2
  exit 1
fi
echo "demo-replay: $(wc -l <"$out/commands.sh") commands pasted as echoed, same output"
