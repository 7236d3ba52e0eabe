#!/usr/bin/env bash
# Runs the documentation's recipes as they are written: the README's three
# ways of using the module off the device (the blocks after a
# "<!-- recipe: NAME -->" line) from the top of the checkout, after
# build/host is built, and docs/calllog-sim.md's first example. HOME and the
# device's files are scratch ones; the checkout gains only what git ignores.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$PWD
tool=$root/build/host/platform/tools/calllog-sim
[ -x "$tool" ] || { echo "docs: build/host is not built"; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/docs-recipes.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The shell block after the marker line of recipe $2 in file $1.
recipe() {
  awk -v name="<!-- recipe: $2 -->" '
    $0 == name { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$1"
}

export HOME=$scratch/home
mkdir -p "$HOME"
export CALLLOG_SIM_STATE=$scratch/device.state
unset PHONEBOOK_SIM_FILE LUA_PATH LUA_CPATH LD_LIBRARY_PATH
"$tool" load examples/small.device >/dev/null || fail "load the sample device"
"$tool" run examples/show_device.lua >"$scratch/want" || fail "show_device.lua under calllog-sim run"

before=$(git status --porcelain)
names=("build tree" installed)
command -v luarocks >/dev/null && names+=(luarocks) || fail "luarocks is not installed"
for name in "${names[@]}"; do
  recipe README.md "$name" >"$scratch/recipe.sh"
  [ -s "$scratch/recipe.sh" ] || { fail "README has no recipe \"$name\""; continue; }
  echo "--- recipe: $name"
  cat "$scratch/recipe.sh"
  if ! bash -e "$scratch/recipe.sh" >"$scratch/got" 2>"$scratch/err"; then
    fail "recipe \"$name\" failed: $(tail -n 5 "$scratch/err")"
  elif ! tail -n "$(wc -l <"$scratch/want")" "$scratch/got" | cmp -s "$scratch/want" -; then
    fail "recipe \"$name\" does not show the device: $(diff "$scratch/want" "$scratch/got" | head -n 5)"
  fi
done
[ "$(git status --porcelain)" = "$before" ] ||
  fail "the recipes left files git does not ignore: $(git status --porcelain)"

# docs/calllog-sim.md's first example, in a folder of its own, with the
# tool on PATH as an install puts it there.
mkdir -p "$scratch/quick"
ln -s "$root/examples" "$scratch/quick/examples"
awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
  docs/calllog-sim.md >"$scratch/quick.sh"
echo "--- docs/calllog-sim.md, first example"
cat "$scratch/quick.sh"
(
  cd "$scratch/quick" && unset CALLLOG_SIM_STATE &&
    PATH=${tool%/*}:$PATH bash -e -x "$scratch/quick.sh"
) >"$scratch/quick.out" 2>"$scratch/quick.err" || fail "the quick start failed: $(tail -n 5 "$scratch/quick.err")"
# Each poller run's first line names the kind of answer, as its comment says.
grep -n 'poller' "$scratch/quick.sh" | while IFS= read -r line; do
  want=$(sed -n 's/.*# "\([a-z]*\)".*/\1/p' <<<"$line")
  [ -n "$want" ] && echo "$want"
done >"$scratch/kinds"
sed -n 's/^poll [0-9]*: \([a-z]*\).*/\1/p' "$scratch/quick.out" >"$scratch/seen"
cmp -s "$scratch/kinds" "$scratch/seen" ||
  fail "the poller's answers ($(tr '\n' ' ' <"$scratch/seen")) are not the comments' ($(tr '\n' ' ' <"$scratch/kinds"))"

[ $failures -eq 0 ] && echo "docs: every recipe ran as written"
exit $((failures > 0))
