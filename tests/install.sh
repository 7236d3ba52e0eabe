#!/bin/sh
# Installs the build tree into scratch roots (DESTDIR) and loads the module from
# there the way the interpreter finds C modules on its own.
#   install.sh CMAKE BUILD_DIR ROOT INTERPRETER [ARGS...]
# A plain install must hold libcallloglua.so.1 and libcallloglua.so and nothing
# else; with the stand-ins' component added, the module, the call-log library,
# the phonebook plug-in and calllog_sim must all load from the install root.
set -eu
cmake=$1 build=$2 root=$3
shift 3
fail() { echo "install: $*" >&2; exit 1; }

rm -rf "$root"
DESTDIR=$root/module "$cmake" --install "$build" >/dev/null
DESTDIR=$root/full "$cmake" --install "$build" >/dev/null
DESTDIR=$root/full "$cmake" --install "$build" --component sim >/dev/null

files=$(cd "$root/module" && find . ! -type d | sort)
so1=$(printf '%s\n' "$files" | grep '/libcallloglua\.so\.1$') || fail "no libcallloglua.so.1 in: $files"
dir=${so1%/*}
[ "$files" = "$dir/libcallloglua.so
$dir/libcallloglua.so.1" ] || fail "a plain install holds more than the module: $files"
[ -f "$root/module/$so1" ] && [ ! -L "$root/module/$so1" ] || fail "$so1 is not a file"
[ "$(readlink "$root/module/$dir/libcallloglua.so")" = libcallloglua.so.1 ] ||
  fail "libcallloglua.so does not link to libcallloglua.so.1"

libcalllog=$(cd "$root/full" && find . -name libcalllog.so.1) || true
[ -n "$libcalllog" ] || fail "the sim component holds no libcalllog.so.1"
libdir=$root/full/${libcalllog%/*}

# The interpreter's own search path, moved under the install root.
env -u LUA_PATH -u LUA_CPATH \
  LD_LIBRARY_PATH="$libdir" \
  INSTALL_ROOT="$root/full" \
  CALLLOG_SIM_STATE="$root/state.bin" \
  "$@" -e '
local root = os.getenv("INSTALL_ROOT")
local moved = {}
for template in package.cpath:gmatch("[^;]+") do
  if template:sub(1, 1) == "/" then moved[#moved + 1] = root .. template end
end
package.cpath = table.concat(moved, ";")

local m = require "libcallloglua"
assert(type(m) == "table" and m == callloglua, "require gave " .. tostring(m))
local sim = require "calllog_sim"
sim.reset()
sim.write_phonebook(nil, {{0, "0301", "Anna"}})
sim.put(0, {id = 1, call_type = 1, port = 1, name = "Anna", number = "0301"})
sim.set_indices(0, 0)
local entries = m.GetAll(7, 1)
assert(#entries == 1 and entries[1].inBook == 1, "the installed phonebook plug-in was not used")

local maps = assert(io.open("/proc/self/maps")):read("*a")
for _, name in ipairs({"libcallloglua.so.1", "libcalllog.so.1", "libphonebook.so", "calllog_sim.so"}) do
  local path = maps:match("(/%S*/" .. name:gsub("%.", "%%.") .. ")\n")
  assert(path and path:sub(1, #root) == root, name .. " loaded from " .. tostring(path))
end
print("installed module loads")
'
