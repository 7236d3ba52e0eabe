#!/bin/sh
# Installs the rockspec with the system's luarocks into a local tree, against
# the stand-ins installed into a prefix as the device's libcalllog would be,
# and loads the module from that tree the way luarocks users do.
#   luarocks.sh CMAKE SOURCE_DIR BUILD_DIR SCRATCH INTERPRETER
set -eu
cmake=$1 source=$2 build=$3 scratch=$4 lua=$5
fail() { echo "luarocks: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/src"
"$cmake" --install "$build" --component sim --prefix "$scratch/prefix" >/dev/null
libcalllog=$(find "$scratch/prefix" -name libcalllog.so.1)
[ -n "$libcalllog" ] || fail "no libcalllog.so.1 in the stand-ins' prefix"
# luarocks builds in the source tree: a copy of the files git knows (and of
# new ones it does not ignore), whatever the build trees are called: one
# inside the checkout holds this very scratch folder.
(cd "$source" && bash -c '. scripts/lib.sh && copy_checkout "$1"' sh "$scratch/src") ||
  fail "cannot copy the checkout's files"
(cd "$scratch/src" && luarocks --lua-version=5.1 --tree="$scratch/tree" \
  make rockspec/callloglua-scm-1.rockspec CALLLOG_DIR="$scratch/prefix") >"$scratch/make.log" 2>&1 ||
  { cat "$scratch/make.log" >&2; fail "luarocks make failed"; }

cat >"$scratch/probe.lua" <<'PROBE'
local m = require "libcallloglua"
assert(type(m) == "table" and m == callloglua, "require gave " .. tostring(m))
assert(#m.GetAll(7) == 0 and m.Port2IntNumber(4) == 50, "the module does not answer")
local views = require "callviews"
assert(package.loaded.callviews and views.html("<&>") == "&lt;&amp;&gt;", "no callviews")
local found
for template in package.path:gmatch("[^;]+") do
  local f = template:gsub("%?", "callviews")
  if not found and io.open(f) then found = f end
end
assert(found and found:sub(1, #os.getenv("TREE")) == os.getenv("TREE"),
  "callviews is not from the luarocks tree: " .. tostring(found))
local tree = os.getenv("TREE")
for line in io.lines("/proc/self/maps") do
  local path = line:match("%s(/%S*/libcallloglua%.so[.%d]*)$")
  if path then
    assert(path:sub(1, #tree) == tree, "libcallloglua loaded from " .. path)
    print("the module loads from the luarocks tree: " .. path)
    os.exit(0)
  end
end
error("libcallloglua is not mapped")
PROBE
paths=$(luarocks --lua-version=5.1 --tree="$scratch/tree" path) || fail "luarocks path failed"
env -u LUA_PATH -u LUA_CPATH LD_LIBRARY_PATH="${libcalllog%/*}" TREE="$scratch/tree" \
  CALLLOG_SIM_STATE="$scratch/state" \
  sh -c "$paths
  exec \"\$0\" \"\$1\"" "$lua" "$scratch/probe.lua"
