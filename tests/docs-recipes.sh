#!/usr/bin/env bash
# Runs the documentation's recipes as a newcomer does: in a fresh copy of the
# checkout, after the main command (scripts/demo.sh) alone, with calllog-sim
# on PATH by the line the demo prints last. The README's three ways of using
# the module off the device (the blocks after a "<!-- recipe: NAME -->"
# line), docs/calllog-sim.md's quick start and its export recipe, each as it
# is written. HOME and the device's files are scratch ones; the copy gains
# only what git ignores.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
. scripts/lib.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/docs-recipes.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The fenced block (```sh, ```lua, ...) after the marker line of recipe $2 in
# file $1.
recipe() {
  awk -v name="<!-- recipe: $2 -->" '
    $0 == name { found = 1; next }
    found && /^```[a-z]+$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$1"
}

export HOME=$scratch/home
mkdir -p "$HOME"
unset CALLLOG_SIM_STATE LUA_PATH LUA_CPATH LD_LIBRARY_PATH
clone=$scratch/clone
copy_checkout "$clone" || { echo "docs: cannot copy the checkout"; exit 1; }
cd "$clone" || exit 1
git init -q . && git add -A && git -c user.name=docs -c user.email=docs@localhost commit -qm copy ||
  { echo "docs: cannot make the copy a repository"; exit 1; }
echo "--- scripts/demo.sh in a fresh copy"
scripts/demo.sh >"$scratch/demo.out" 2>&1 || { tail -n 20 "$scratch/demo.out"; exit 1; }
path_line=$(sed -n 's/^to call calllog-sim by its name: //p' "$scratch/demo.out")
[ -n "$path_line" ] || fail "the demo does not say how to put calllog-sim on PATH"
eval "$path_line"
command -v calllog-sim >/dev/null || fail "'$path_line' does not put calllog-sim on PATH"

export CALLLOG_SIM_STATE=$scratch/device.state
calllog-sim load examples/small.device >/dev/null || fail "load the sample device"
calllog-sim run examples/show_device.lua >"$scratch/want" || fail "show_device.lua under calllog-sim run"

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

# docs/calllog-sim.md's first example, in a folder of its own.
mkdir -p "$scratch/quick"
ln -s "$clone/examples" "$scratch/quick/examples"
awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
  docs/calllog-sim.md >"$scratch/quick.sh"
echo "--- docs/calllog-sim.md, first example"
cat "$scratch/quick.sh"
(
  cd "$scratch/quick" && unset CALLLOG_SIM_STATE && bash -e -x "$scratch/quick.sh"
) >"$scratch/quick.out" 2>"$scratch/quick.err" || fail "the quick start failed: $(tail -n 5 "$scratch/quick.err")"
# Each poller run's first line names the kind of answer, as its comment says.
grep -n 'poller' "$scratch/quick.sh" | while IFS= read -r line; do
  want=$(sed -n 's/.*# "\([a-z]*\)".*/\1/p' <<<"$line")
  [ -n "$want" ] && echo "$want"
done >"$scratch/kinds"
sed -n 's/^poll [0-9]*: \([a-z]*\).*/\1/p' "$scratch/quick.out" >"$scratch/seen"
cmp -s "$scratch/kinds" "$scratch/seen" ||
  fail "the poller's answers ($(tr '\n' ' ' <"$scratch/seen")) are not the comments' ($(tr '\n' ' ' <"$scratch/kinds"))"

# The export recipe: its first line on "the device" (a device whose clock
# runs in Berlin), the rest here, on a machine in another zone, in a folder
# with the copied file. What show_device.lua prints must be the device's.
recipe docs/calllog-sim.md export >"$scratch/export.sh"
[ -s "$scratch/export.sh" ] || fail "docs/calllog-sim.md has no export recipe"
echo "--- docs/calllog-sim.md, export"
cat "$scratch/export.sh"
mkdir -p "$scratch/export"
ln -s "$clone/examples" "$scratch/export/examples"
# Both sides at one fixed time, so that a running call's length so far shows
# the same.
frozen() { faketime -f "2026-12-24 10:00:00" "$@"; }
(
  export CALLLOG_SIM_STATE=$scratch/device.state TZ=Europe/Berlin
  on_device=$(head -n 1 "$scratch/export.sh" | sed 's/ *#.*//')
  [ "$on_device" = "lua5.1 export_device.lua > mine.device" ] || exit 2
  frozen calllog-sim load examples/small.device >/dev/null &&
    frozen calllog-sim run examples/export_device.lua >"$scratch/export/mine.device" &&
    frozen calllog-sim run examples/show_device.lua >"$scratch/export.want"
) || fail "the export on the device failed (or its first line is not the device's command)"
(
  cd "$scratch/export" && unset CALLLOG_SIM_STATE && export TZ=UTC &&
    tail -n +2 "$scratch/export.sh" | frozen bash -e
) >"$scratch/export.got" 2>"$scratch/export.err" || fail "the export recipe failed: $(tail -n 5 "$scratch/export.err")"
tail -n "$(wc -l <"$scratch/export.want")" "$scratch/export.got" | cmp -s "$scratch/export.want" - ||
  fail "the exported device shows other times here: $(diff "$scratch/export.want" "$scratch/export.got" | head -n 5)"

# docs/calllog-sim.md's serve block as written, on its port 8080, in a
# network of its own, where another run of the tests cannot hold 8080: the
# line it prints, the call list's page, and Ctrl-C.
recipe docs/calllog-sim.md serve >"$scratch/serve.sh"
if command -v busybox >/dev/null; then
  echo "--- docs/calllog-sim.md, serve"
  cat "$scratch/serve.sh"
  export CALLLOG_SIM_STATE=$scratch/serve.state
  bash -e <(sed -n 1p "$scratch/serve.sh") >/dev/null || fail "the serve block's load"
  map=()
  [ "$(id -u)" = 0 ] || map=(--map-root-user)
  timeout 120 unshare "${map[@]}" --net bash -c '
    ip link set lo up || exit 1
    bash -c "exec $1" >"$2/serve.out" 2>&1 &
    server=$!
    for _ in $(seq 100); do grep -q "at http" "$2/serve.out" && break; sleep 0.1; done
    . scripts/lib.sh
    http_get 8080 calllist.lua >"$2/serve.page" 2>&1
    kill -INT "$server"
    wait "$server"
    echo $? >"$2/serve.rc"' sh "$(sed -n 2p "$scratch/serve.sh")" "$scratch" ||
    fail "the serve block in a network of its own"
  want=$(sed -n '3s/^# serving [^ ]* at //p' "$scratch/serve.sh")
  grep -q "^serving $clone/examples/www at $want$" "$scratch/serve.out" ||
    fail "serve printed '$(cat "$scratch/serve.out")', not the block's '... at $want'"
  grep -q "340 calls, page 1 of 17" "$scratch/serve.page" ||
    fail "the served call list: $(head -c 300 "$scratch/serve.page")"
  [ "$(cat "$scratch/serve.rc" 2>/dev/null)" = 0 ] || fail "serve did not end with status 0 at Ctrl-C"
  unset CALLLOG_SIM_STATE
fi

# docs/calllog-sim.md's framework pages as written: the block up to its
# serve, which runs on the port it prints, then the two pages it names.
recipe docs/calllog-sim.md frameworks >"$scratch/frameworks.sh"
if command -v busybox >/dev/null; then
  echo "--- docs/calllog-sim.md, frameworks"
  cat "$scratch/frameworks.sh"
  export CALLLOG_SIM_STATE=$scratch/frameworks.state
  # At the top of the copy, as the docs' commands are; as root, without sudo.
  sed '/^calllog-sim serve /,$d' "$scratch/frameworks.sh" >"$scratch/frameworks-setup.sh"
  [ "$(id -u)" = 0 ] && sed -i 's/^sudo //' "$scratch/frameworks-setup.sh"
  bash -e "$scratch/frameworks-setup.sh" >/dev/null 2>"$scratch/frameworks.err" ||
    fail "the frameworks block: $(tail -n 5 "$scratch/frameworks.err")"
  bash -c "exec $(grep '^calllog-sim serve ' "$scratch/frameworks.sh")" >"$scratch/frameworks.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q "at http" "$scratch/frameworks.out" && break; sleep 0.1; done
  port=$(sed -n 's|.* at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$scratch/frameworks.out")
  while read -r url text; do
    got=$(http_get "$port" "${url#http://127.0.0.1:N/}" | tail -n 1)
    [ "$got" = "$text" ] || fail "the frameworks block: $url gave '$got', not '$text'"
  done < <(sed -n 's/^# \(http[^ ]*\)  *\(.*\)$/\1 \2/p' "$scratch/frameworks.sh")
  kill -INT "$server"
  wait "$server" || fail "the frameworks block's serve did not end with status 0 at Ctrl-C"
  rm -rf my-pages
  unset CALLLOG_SIM_STATE
fi

# The README's "Building by hand", in the fresh copy: the build and its
# tests as written, the install as written but into a scratch root
# (DESTDIR), which leaves the machine's /usr/local alone.
recipe README.md "by hand" >"$scratch/byhand.sh"
echo "--- README, building by hand"
cat "$scratch/byhand.sh"
bash -e <(sed -n 1p "$scratch/byhand.sh") >"$scratch/byhand.out" 2>&1 ||
  fail "building by hand: $(tail -n 15 "$scratch/byhand.out")"
DESTDIR=$scratch/root bash -e <(sed -n 2p "$scratch/byhand.sh") >>"$scratch/byhand.out" 2>&1 &&
  [ -f "$scratch/root/usr/local/lib/lua/5.1/libcallloglua.so.1" ] ||
  fail "the install by hand: $(tail -n 5 "$scratch/byhand.out")"

# A script author's folder outside the checkout: luacheck takes a script that
# uses callloglua once the docs' .luacheckrc is beside it, and not before;
# the .luarc.json, with the path written in, names the annotations.
if command -v luacheck >/dev/null; then
  mine=$scratch/my-scripts
  mkdir -p "$mine"
  printf 'require "libcallloglua"\nlocal calls = callloglua.GetAll(7)\nprint(#calls)\n' >"$mine/mine.lua"
  (cd "$mine" && luacheck --no-cache --no-color mine.lua >"$scratch/check.out" 2>&1) &&
    fail "luacheck took callloglua without a .luacheckrc: the test shows nothing"
  recipe docs/api.md .luacheckrc >"$mine/.luacheckrc"
  (cd "$mine" && luacheck --no-cache --no-color mine.lua >"$scratch/check.out" 2>&1) ||
    fail "luacheck with the docs' .luacheckrc: $(cat "$scratch/check.out")"
  recipe docs/api.md .luarc.json | sed "s|/path/to/libcallloglua|$clone|" >"$mine/.luarc.json"
  cat >"$scratch/luarc.lua" <<'EOF'
local text = io.open(arg[1]):read("*a")
local lib = text:match([==["workspace%.library"%s*:%s*%[%s*"([^"]+)"%s*%]]==])
assert(lib and io.open(lib .. "/callloglua.lua"), "no annotations at " .. tostring(lib))
assert(text:match([==["runtime%.version"%s*:%s*"Lua 5%.1"]==]), "no runtime.version")
EOF
  lua5.1 "$scratch/luarc.lua" \
    "$mine/.luarc.json" 2>"$scratch/luarc.err" ||
    fail "the docs' .luarc.json: $(cat "$scratch/luarc.err")"
  python3 -m json.tool "$mine/.luarc.json" >/dev/null 2>&1 || fail "the docs' .luarc.json is not JSON"
else
  fail "luacheck is not installed"
fi

[ $failures -eq 0 ] && echo "docs: every recipe ran as written, after the main command alone"
exit $((failures > 0))
