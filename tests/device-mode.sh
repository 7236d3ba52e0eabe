#!/usr/bin/env bash
# calllog-sim --device, set up by scripts/device-kit.sh as a script author
# sets it up: the device's Lua where the host's differs, descriptions and
# exports that move between the two devices unchanged, the page preview with
# the device's interpreter, and each side's files left alone by the other.
set -uo pipefail
# The test is the first process of a process namespace of its own, with its
# own /proc (scripts/test.sh starts it so): every process it looks for is
# one it started. Started otherwise, it makes that namespace itself.
if [ "$$" != 1 ]; then
  map=()
  [ "$(id -u)" = 0 ] || map=(--map-root-user)
  exec unshare "${map[@]}" --pid --fork --mount-proc --kill-child -- bash "${BASH_SOURCE[0]}" "$@"
fi
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$PWD
. scripts/lib.sh

kit_out=$(scripts/device-kit.sh 2>&1) || { echo "$kit_out"; echo "FAIL: device-kit.sh"; exit 1; }
# The command it printed, as words (printf %q quotes each); the host's tool
# is the same without --device.
device_line=$(tail -n 1 <<<"$kit_out")
eval "device=($device_line)"
tool=("${device[@]:0:${#device[@]}-1}")
echo "device-kit.sh printed: $device_line"
work=$(mktemp -d "${TMPDIR:-/tmp}/device-mode.XXXXXX") || exit 1
server=
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server"
  rm -rf "$work"
}
trap cleanup EXIT
# The links and folders of the tool's own land here, where the test sees
# what is left of them.
export TMPDIR=$work/tmp
mkdir -m 1777 "$TMPDIR"
# The pages' sleep, by a name in the test's own folder.
export NAP=$work/nap
ln -s "$(command -v sleep)" "$NAP"
cd "$work" || exit 1
unset CALLLOG_SIM_STATE CALLLOG_SIM_DEVICE_STATE
export TZ=Europe/Berlin
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Its two ways to call the tool by a short name, pasted as they stand.
path_line=$(sed -n 's/^device-kit: to call it by name: \(export PATH=[^;]*\);.*/\1/p' <<<"$kit_out")
alias_line=$(sed -n 's/^device-kit: or, shorter: //p' <<<"$kit_out")
by_name=$(cd / && bash -c "$path_line"'; command -v calllog-sim')
[ "$by_name" = "${tool[*]}" ] || fail "'$path_line' puts '$by_name' first on PATH, not ${tool[*]}"
by_alias=$(bash -O expand_aliases -c "$alias_line"$'\n''calllog-device show' 2>&1)
grep -q "Make one with calllog-sim --device load FILE" <<<"$by_alias" ||
  fail "'$alias_line' does not call the tool under --device: $by_alias"

# docs/calllog-sim.md's block, as written, from the top of the checkout.
awk '$0 == "<!-- recipe: device kit -->" { found = 1; next }
  found && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
  "$root/docs/calllog-sim.md" >"$work/kit-recipe.sh"
(cd "$root" && CALLLOG_SIM_DEVICE_STATE=$work/recipe.state bash -e "$work/kit-recipe.sh") \
  >"$work/kit-recipe.out" 2>&1 && grep -q "^Call list: " "$work/kit-recipe.out" ||
  fail "docs/calllog-sim.md's device kit block: $(tail -n 5 "$work/kit-recipe.out")"

# At a fixed time (under qemu the guest's loader says it cannot take the
# host's faketime library; qemu itself runs under it, and so does the guest).
frozen() { faketime -f "2026-12-24 10:00:00" "$@" 2>>frozen.err; }

# --- the device's Lua where the host's differs -----------------------------------
cat >four.lua <<'EOF'
print(string.format("%d", 2^31))
print(string.format("%x", 2^32 + 5))
print(tostring(os.time{year = 2040, month = 1, day = 1, hour = 0}))
print(select(2, pcall(function() return #string.rep("ab", 2^32 + 2) end)))
EOF
printf '2147483648\n100000005\n2208988800\n4\n' >host.want
printf '2147483647\nffffffff\nnil\nnot enough memory\n' >device.want
TZ=UTC "${tool[@]}" run four.lua >host.got 2>&1 || fail "run four.lua"
TZ=UTC "${device[@]}" run four.lua >device.got 2>&1 || fail "--device run four.lua"
cmp -s host.want host.got || fail "run: $(tr '\n' ' ' <host.got), not the host's column"
cmp -s device.want device.got || fail "--device run: $(tr '\n' ' ' <device.got), not the device's column"
echo "four expressions: host $(tr '\n' ' ' <host.got)| device $(tr '\n' ' ' <device.got)"

# A script or a program that starts lua5.1 itself gets the interpreter of
# run: the device's under --device, the host's here.
cat >nested.lua <<'EOF'
local p = io.popen("lua5.1 -e 'print(string.format(\"%d\", 2^31))'")
io.write(p:read("*a"))
p:close()
EOF
nested=$("${device[@]}" run nested.lua 2>&1)
[ "$nested" = 2147483647 ] || fail "lua5.1 started by a script under --device run: $nested"
nested=$("${device[@]}" exec sh -c 'lua5.1 nested.lua' 2>&1)
[ "$nested" = 2147483647 ] || fail "lua5.1 started under --device exec: $nested"
nested=$("${tool[@]}" run nested.lua 2>&1)
[ "$nested" = 2147483648 ] || fail "lua5.1 started by a script under run: $nested"
echo "lua5.1 started by a script: the device's under --device, the host's under the host's tool"

# The page library's tests under --device run.
views=$(LUA_PATH="$root/tests/lua/?.lua;;" CALLLOG_SIM_EXAMPLES=$root/examples \
  "${device[@]}" run "$root/tests/lua/callviews.lua" 2>&1)
[[ $views == *" passed, 0 failed" ]] || fail "callviews under --device: $views"
mkdir -p "own pages"
printf '%s\n' 'local views = require "callviews"' \
  'views.reply("200 OK", "Mine", { "<p>x</p>" }, true)' >"own pages/mine.lua"
views=$(env -u LUA_PATH "${device[@]}" run "own pages/mine.lua" 2>&1)
[[ $views == *"<p>x</p>"* && $views != *"<nav"* ]] ||
  fail "the page library from a folder of one's own under --device: $views"

# --- the C modules of a script and its tests -----------------------------------
# The kit's four, found by the device's Lua with no LUA_CPATH: a JSON export
# and a busted suite give what they give on the host.
export CALLLOG_SIM_STATE=$work/modules.state # this machine's side, apart from the later checks
"${tool[@]}" load "$root/examples/small.device" >/dev/null
"${device[@]}" load "$root/examples/small.device" >/dev/null
cat >export_json.lua <<'EOF'
local cjson = require "cjson"
require "libcallloglua"
print(cjson.encode((callloglua.GetAll(7, 1))))
EOF
env -u LUA_CPATH "${tool[@]}" run export_json.lua >json.host 2>&1 || fail "run export_json.lua: $(cat json.host)"
env -u LUA_CPATH "${device[@]}" run export_json.lua >json.device 2>&1 ||
  fail "--device run export_json.lua: $(cat json.device)"
[ -s json.host ] && cmp -s json.host json.device ||
  fail "cjson's export: host $(cat json.host), device $(cat json.device)"
mkdir -p suite
cat >suite/calls_test.lua <<'EOF'
local lfs = require "lfs"
require "libcallloglua"
describe("the call list", function()
  it("holds the finished calls", function()
    assert.are.equal(8, #callloglua.GetAll(7))
    assert.are.equal(8, callloglua.GetNumCalls(7))
  end)
  it("pages newest first", function()
    local all = callloglua.GetAll(7)
    assert.are.same(all[3].id, callloglua.GetRange(2, 1, 7)[1].id)
  end)
  it("finds its own folder", function()
    assert.are.equal("directory", lfs.attributes("suite", "mode"))
  end)
end)
EOF
env -u LUA_CPATH "${tool[@]}" exec busted -o TAP --pattern=_test suite >busted.host 2>&1 || fail "exec busted: $(cat busted.host)"
env -u LUA_CPATH "${device[@]}" exec busted -o TAP --pattern=_test suite >busted.device 2>&1 ||
  fail "--device exec busted: $(cat busted.device)"
grep -q '^1\.\.3$' busted.host && cmp -s busted.host busted.device ||
  fail "busted: host $(cat busted.host), device $(cat busted.device)"
# One more module is one step: docs/calllog-sim.md's block, as written.
awk '$0 == "<!-- recipe: device module -->" { found = 1; next }
  found && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
  "$root/docs/calllog-sim.md" >"$work/module-recipe.sh"
(cd "$root" && CALLLOG_SIM_DEVICE_STATE=$work/recipe.state bash -e "$work/module-recipe.sh") \
  >module-recipe.out 2>&1 && [ "$(tail -n 1 module-recipe.out)" = "$(lua5.1 -e 'print(require("lpeg").version())')" ] ||
  fail "docs/calllog-sim.md's device module block: $(tail -n 5 module-recipe.out)"
# The C modules of a script author's own, by binary or source package name:
# all of a package's modules, its configure step, flags with quotes, and the
# C libraries they link (zlib, expat, libxcrypt) built for the device.
packages=(lua-md5 lua-bitop lua-posix luasocket lua-zlib lua-expat)
(cd "$root" && scripts/device-module.sh "${packages[@]}") >modules.out 2>&1 ||
  fail "device-module.sh ${packages[*]}: $(tail -n 5 modules.out)"
grep -q "require des56 md5.core on the device's Lua" modules.out ||
  fail "device-module.sh lua-md5: not both of its modules: $(grep lua-md5 modules.out)"
"${tool[@]}" run "$root/tests/data/device_modules.lua" >modules.host 2>&1 ||
  fail "the modules on the host: $(cat modules.host)"
"${device[@]}" run "$root/tests/data/device_modules.lua" >modules.device 2>&1
cmp -s modules.host modules.device && [ "$(grep -c . modules.host)" = 6 ] ||
  fail "the modules under --device, not as on the host: $(diff modules.host modules.device)"
(cd "$root" && scripts/device-module.sh lua-socket) >again.out 2>&1 && grep -q "built already" again.out ||
  fail "device-module.sh lua-socket after luasocket: $(cat again.out)"
# A package whose C library cannot be built here is refused at once, with it.
(cd "$root" && timeout 300 scripts/device-module.sh lua-curl) >refused.out 2>&1 &&
  fail "device-module.sh lua-curl exits 0"
grep -q "needs C libraries that cannot be built for the device here: libcurl" refused.out ||
  fail "device-module.sh lua-curl: $(tail -n 3 refused.out)"
echo "device modules: ${packages[*]} as on the host; lua-curl's libcurl said missing"
# A module that the device lacks, or one of this machine's named first: said
# with the step, never as a bare "not found" or "wrong ELF class".
echo 'require "no_such_module"' >missing.lua
"${device[@]}" run missing.lua >missing.out 2>&1
grep -q "no C module 'no_such_module' for the device: if it is one, build it for the device with scripts/device-module.sh" missing.out ||
  fail "--device: a missing module: $(cat missing.out)"
host_lfs=$(dpkg -L lua-filesystem | grep '/lua/5\.1/lfs\.so$' | head -n 1)
echo 'require "lfs"' >host_module.lua
LUA_CPATH="${host_lfs%lfs.so}?.so;;" "${device[@]}" run host_module.lua >host_module.out 2>&1
grep -q "module 'lfs': $host_lfs is a C module of this machine, not of the device" host_module.out &&
  ! grep -q "ELF" host_module.out || fail "--device: this machine's lfs.so first: $(cat host_module.out)"
# The kit's LUA_INIT under --device, the warning mode's after it, the user's last.
echo 'require "libcallloglua" callloglua.GetAll(8) print(INIT)' >init.lua
chained=$(LUA_INIT='INIT = 42' "${device[@]}" run --warn init.lua 2>&1)
[ "$chained" = "init.lua:1: warning: GetAll: type mask 8 selects no call: bits 1, 2 and 4 choose the calls
42" ] || fail "--device run --warn with a LUA_INIT of one's own: $chained"
unset CALLLOG_SIM_STATE
echo "C modules under --device: cjson's export and a busted suite as the host's; lpeg added as the docs say; missing ones said"

# Names as the device stores them, and the suggestions, under --device too.
"${device[@]}" reset >/dev/null
"${device[@]}" add-contact --number 0301 --name $'J\xc3\xb6rg' --latin1 >/dev/null 2>latin1.err ||
  fail "--device add-contact --latin1: $(cat latin1.err)"
"${device[@]}" add-call --call_type 1 --number 0301 --name-from-phonebook >/dev/null 2>latin1.err ||
  fail "--device add-call --name-from-phonebook: $(cat latin1.err)"
"${device[@]}" show | grep -q '^name = J\\xF6rg$' || fail "--device: the call's name is not J\xF6rg: $("${device[@]}" show)"
"${device[@]}" lod x 2>suggest.err
grep -q 'unknown command "lod": did you mean "load"?' suggest.err || fail "--device lod: $(cat suggest.err)"
"${device[@]}" reset >/dev/null

# --- one description, two devices ---------------------------------------------------------
frozen "${device[@]}" load "$root/examples/small.device" >/dev/null || fail "--device load"
[ -f calllog-sim-device.state ] || fail "--device keeps no state file of its own"
[ -e calllog-sim-device.state.phonebook ] && fail "--device wrote a phonebook beside its state"
[ -e calllog-sim.state ] && fail "--device made the host's state file"
# The same, but for the files' names in show's comments.
"${device[@]}" show | grep -v '^# \(Simulated device\|Phonebook\)' >device.shown
"${device[@]}" show >device.device
frozen "${tool[@]}" load device.device >/dev/null || fail "the host loads --device show's output"
"${tool[@]}" show | grep -v '^# \(Simulated device\|Phonebook\)' >host.shown
cmp -s device.shown host.shown || fail "the two devices differ: $(diff device.shown host.shown | head -n 4)"
frozen "${tool[@]}" run "$root/examples/export_device.lua" >host.export || fail "host export"
frozen "${device[@]}" run "$root/examples/export_device.lua" >device.export || fail "device export"
cmp -s host.export device.export ||
  fail "the exports differ: $(diff host.export device.export | head -n 4)"
echo "one description on both devices: shows and exports the same"

# --- each side leaves the other's files alone -----------------------------------------------------
before=$(sha256sum calllog-sim.state)
"${device[@]}" add-call --call_type 1 --number 0301 >/dev/null || fail "--device add-call"
"${device[@]}" reset >/dev/null || fail "--device reset"
[ "$(sha256sum calllog-sim.state)" = "$before" ] ||
  fail "--device commands changed the host's files"
before=$(sha256sum calllog-sim-device.state)
"${tool[@]}" add-call --call_type 1 --number 0302 >/dev/null || fail "add-call"
"${tool[@]}" reset >/dev/null || fail "reset"
[ "$(sha256sum calllog-sim-device.state)" = "$before" ] ||
  fail "host commands changed the device's files"
# Pointed at the other side's state file, each refuses it and says why.
CALLLOG_SIM_STATE=calllog-sim-device.state "${tool[@]}" show >/dev/null 2>refusal && fail "the host showed the device's state file"
grep -q "other byte order" refusal || fail "the host's refusal: $(cat refusal)"
# Under --device the messages name what the user types there.
CALLLOG_SIM_DEVICE_STATE=calllog-sim.state "${device[@]}" show >/dev/null 2>refusal && fail "--device showed the host's state file"
grep -q "other byte order.*point CALLLOG_SIM_DEVICE_STATE at another file" refusal ||
  fail "--device's refusal of the host's state file: $(cat refusal)"
CALLLOG_SIM_DEVICE_STATE=device.device "${device[@]}" show >/dev/null 2>refusal && fail "--device showed a description"
grep -q "CALLLOG_SIM_DEVICE_STATE names the file .* use: calllog-sim --device load .*device.device" refusal ||
  fail "--device's refusal of a description as the state: $(cat refusal)"
foreign=$(sha256sum four.lua)
CALLLOG_SIM_DEVICE_STATE=four.lua "${device[@]}" load device.device >/dev/null 2>refusal &&
  fail "--device loaded into a file that is no state file"
grep -q "is not a state file" refusal && [ "$(sha256sum four.lua)" = "$foreign" ] ||
  fail "--device's refusal of a foreign file: $(cat refusal)"
CALLLOG_SIM_DEVICE_KIT=$work/none "${device[@]}" show >/dev/null 2>refusal
[ $? = 1 ] && grep -q "no device kit at $work/none: scripts/device-kit.sh sets it up" refusal ||
  fail "without a kit: $(cat refusal)"
"${tool[@]}" --device >/dev/null 2>refusal
[ $? = 2 ] || fail "--device without a command: $(cat refusal)"
echo "files: each side's left alone by the other; foreign files and a missing kit refused"

# --- nothing read under the lock can block; killed changes are whole ------------------------
mkfifo fifo.state
for cmd in show "add-contact --number 1 --name A" "run four.lua"; do
  for side in host device; do
    set -- "${tool[@]}"
    [ $side = device ] && set -- "${device[@]}"
    t0=$(date +%s%N)
    # shellcheck disable=SC2086 # cmd is the command's words
    CALLLOG_SIM_STATE=$work/fifo.state CALLLOG_SIM_DEVICE_STATE=$work/fifo.state \
      timeout 10 "$@" $cmd >/dev/null 2>fifo.err
    rc=$? ms=$((($(date +%s%N) - t0) / 1000000))
    [ $rc = 1 ] && grep -q "fifo.state is not a regular file" fifo.err ||
      fail "$side $cmd on a FIFO: exit $rc, $(cat fifo.err)"
    [ $ms -lt 1000 ] || fail "$side $cmd on a FIFO took $ms ms"
  done
done
# A FIFO where an older kit kept the phonebook is not read.
mkfifo calllog-sim-device.state.phonebook
timeout 10 "${device[@]}" show >/dev/null || fail "--device show beside a FIFO named like a phonebook"
rm calllog-sim-device.state.phonebook
awk 'BEGIN { print "[phonebook]"; for (i = 1; i <= 20000; i++) print "0301" i " = N " i }' >big.device
"${device[@]}" load big.device >/dev/null || fail "--device load big.device"
entries() { "${device[@]}" show | grep -c '^[0-9]* = '; }
had=$(entries) lost=0
for kill_at in 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.2; do
  "${device[@]}" add-contact --number 9 --name X >/dev/null 2>&1 &
  pid=$!
  sleep "$kill_at"
  pkill -9 -P "$pid" 2>/dev/null
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  now=$(entries)
  { [ "$now" -lt "$had" ] || [ "$now" -gt $((had + 1)) ]; } && lost=$((lost + 1))
  had=$now
done
[ $lost = 0 ] || fail "--device add-contact killed: $lost phonebooks changed by more than one entry"
"${device[@]}" reset >/dev/null
echo "a FIFO as the state: refused at once on both sides; killed --device add-contacts: $lost lost"

# --- a checkout and a built tree at paths of odd characters ----------------------------------
odd="$work/a dir?x/checkout"
(cd "$root" && copy_checkout "$odd") && mkdir -p "$odd/build" &&
  cp -a "$root/build/target-lua" "$root/build/target-sysroot" "$odd/build/" ||
  fail "copying the checkout to $odd"
odd_out=$(cd "$odd" && scripts/device-kit.sh 2>&1) || fail "device-kit.sh in $odd: $odd_out"
odd_device=$(tail -n 1 <<<"$odd_out")
printf 'require "libcallloglua"\nprint(#callloglua.GetAll(7), string.format("%%d", 2^31))\n' >odd.lua
export CALLLOG_SIM_STATE="$work/odd state?;x" CALLLOG_SIM_DEVICE_STATE="$work/odd device?;x"
got=$(bash -c "$odd_device load $(printf %q "$root/examples/small.device") >/dev/null && $odd_device run odd.lua" 2>&1)
[ "$got" = "$(printf '8\t2147483647')" ] || fail "--device run, pasted from a checkout at '$odd': $got"
odd_tool=${odd_device% --device}
got=$(bash -c "$odd_tool load $(printf %q "$root/examples/small.device") >/dev/null && $odd_tool run odd.lua" 2>&1)
[ "$got" = "$(printf '8\t2147483648')" ] || fail "run from a checkout at '$odd': $got"
semi="$work/semi;colon?dir"
mkdir -p "$semi" && cp -a "$odd/build/device-kit/host" "$semi/" || fail "copying the built tree"
got=$("$semi/host/platform/tools/calllog-sim" run odd.lua 2>&1)
[ "$got" = "$(printf '8\t2147483648')" ] || fail "run from a copy of the built tree at '$semi': $got"
got=$("$semi/host/platform/tools/calllog-sim" --device exec lua odd.lua 2>&1)
[ "$got" = "$(printf '8\t2147483647')" ] || fail "--device exec lua from a copy at '$semi': $got"
echo "odd paths: run and --device run from '$odd', run and --device exec from '$semi'"

# Programs that close the descriptors they inherit, started from a built tree
# whose folder names need the private link; the link is gone afterwards.
printf 'os.exit(os.execute("lua5.1 odd.lua 3>&-") == 0 and 0 or 1)\n' >closes.lua
closing=0
for side in host device; do
  want=$(printf '8\t2147483648')
  set -- "$semi/host/platform/tools/calllog-sim"
  [ $side = device ] && want=$(printf '8\t2147483647') && set -- "$@" --device
  for how in "exec sh -c 'lua5.1 odd.lua 3>/dev/null'" "exec sh -c 'exec 3<&-; lua5.1 odd.lua'" \
    "run closes.lua" \
    "exec python3 -c 'import subprocess, sys; sys.exit(subprocess.run([\"lua5.1\", \"odd.lua\"]).returncode)'"; do
    mkdir -p "$work/tmp-$side" && rm -rf "${work:?}/tmp-$side"/*
    got=$(eval "TMPDIR=\"\$work/tmp-\$side\" \"\$@\" $how" 2>&1)
    [ "$got" = "$want" ] || fail "$side: $how from '$semi': $got"
    [ -z "$(ls -A "$work/tmp-$side")" ] || fail "$side: $how left $(ls -A "$work/tmp-$side") in TMPDIR"
    closing=$((closing + 1))
  done
done
echo "search paths through closed descriptors: $closing cases on both sides, no link left"

# A kit whose interpreters' folder holds a ':' and a newline: the kit file
# carries the name, and a script's own lua5.1 is still the device's. A
# checkout at a path CMake or make cannot build in is refused at once.
odd_bin="$work/co:lon"$'\n'"bin"
mkdir -p "$odd_bin" && cp "$odd/build/device-kit/host/platform/tools/device-bin/"* "$odd_bin/" ||
  fail "copying the kit's interpreters"
odd_conf="$work/odd-kit.conf"
sed '/^bin=/d' "$odd/build/device-kit/host/platform/tools/device-kit.conf" >"$odd_conf"
printf 'bin=%s\n' "${odd_bin//$'\n'/\\n}" >>"$odd_conf"
printf 'os.exit(os.execute("lua5.1 odd.lua") == 0 and 0 or 1)\n' >starts-lua.lua
got=$(CALLLOG_SIM_DEVICE_KIT=$odd_conf "$semi/host/platform/tools/calllog-sim" --device run starts-lua.lua 2>&1)
[ "$got" = "$(printf '8\t2147483647')" ] || fail "--device: lua5.1 from a kit folder with ':' and a newline: $got"
colon="$work/co:lon/checkout"
(cd "$root" && copy_checkout "$colon") || fail "copying the checkout to $colon"
got=$(cd "$colon" && timeout 20 scripts/device-kit.sh 2>&1)
rc=$?
[ $rc = 1 ] && grep -q "Clone or copy the checkout to a folder without them" <<<"$got" ||
  fail "device-kit.sh at a path with ':' (exit $rc): $got"
for command in demo test; do
  got=$(cd "$colon" && timeout 20 bash "scripts/$command.sh" 2>&1)
  rc=$?
  [ $rc = 1 ] && grep -q "^$command: cannot build in .*Clone or copy the checkout" <<<"$got" ||
    fail "scripts/$command.sh at a path with ':' (exit $rc): $got"
done
echo "a kit folder with ':' and a newline works; device-kit.sh, demo.sh and test.sh at a ':' path say so at once"

# --- the page preview with the device's interpreter --------------------------------------------------
if command -v busybox >/dev/null && { command -v chromium-headless-shell || command -v chromium; } >/dev/null; then
  frozen "${device[@]}" load device.device >/dev/null
  frozen "${tool[@]}" load device.device >/dev/null
  rows() { # rows URL: the call rows as the browser renders them
    headless_browser "$work/profile" --dump-dom "$1" 2>/dev/null | grep -o '<tr class="type[0-9]*">.*</tr>'
  }
  # start_serve OUT DIR CMD...: CMD serve DIR in the background, its output in
  # OUT/serve.*; sets server, and url once the server says where it listens.
  start_serve() {
    local out=$1 dir=$2
    shift 2
    "$@" serve "$dir" --port 0 ${serve_opts:-} >"$out/serve.out" 2>"$out/serve.err" &
    server=$!
    url=
    for _ in $(seq 100); do
      url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$out/serve.out") && break
      kill -0 "$server" 2>/dev/null || break
      sleep 0.2
    done
  }
  stop_serve() {
    kill -INT "$server"
    wait "$server"
    server=
  }
  # lua_page OUT DIR CMD...: DIR's lua.lua as CMD serves it, in OUT/page.
  fetch() { # fetch PAGE: the response from the server at url
    local port=${url##*:}
    http_get "${port%/}" "$1"
  }
  lua_page() {
    start_serve "$@"
    fetch lua.lua | tail -n 1 >"$1/page"
    stop_serve
  }
  serve_rows() { # serve_rows TOOL...: start serve, dump the call list, stop
    start_serve . "$root/examples/www" "$@"
    [ -n "$url" ] && rows "${url}calllist.lua"
    stop_serve
  }
  serve_rows "${tool[@]}" >host.rows
  mkdir -p serve-tmp
  serve_rows env TMPDIR="$work/serve-tmp" "${device[@]}" >device.rows
  # Stopped as a user stops it (Ctrl-C), it removes what it wrote.
  left=$(ls -A serve-tmp)
  [ -z "$left" ] || fail "--device serve stopped with Ctrl-C left $left in its TMPDIR"
  [ "$(wc -l <host.rows)" -gt 0 ] || fail "the host preview shows no rows: $(cat serve.err)"
  cmp -s host.rows device.rows || fail "the previews differ: $(diff host.rows device.rows | head -n 4)"
  # serve --warn: the pages that print no header or text that is not UTF-8,
  # on the server's standard error, from both sides; a script's mistakes too.
  mkdir -p warn
  printf 'io.write("no header\\n")\n' >warn/bare.lua
  printf 'io.write("Content-Type: text/plain\\r\\n\\r\\nJ\\246rg\\n")\n' >warn/latin1.lua
  printf 'require "libcallloglua"\nio.write("Content-Type: text/plain\\r\\n\\r\\n", #callloglua.GetFirstN(0, 7))\n' >warn/count.lua
  for side in host device; do
    cmd=("${tool[@]}")
    [ $side = device ] && cmd=("${device[@]}")
    serve_opts=--warn start_serve warn warn "${cmd[@]}"
    for page in bare.lua latin1.lua count.lua; do fetch "$page" >/dev/null; done
    stop_serve
    for want in "/bare.lua: warning: the page printed no header" \
      "/latin1.lua: warning: the page's text is not UTF-8" \
      "count.lua:2: warning: GetFirstN: a count of 0 gives an empty result"; do
      grep -q -F "$want" warn/serve.err || fail "serve --warn on the $side: no '$want' in $(cat warn/serve.err)"
    done
  done
  # A picture of a page as the device's interpreter renders it.
  "${device[@]}" screenshot warn/count.lua shot.png --width 320 >/dev/null 2>shot.err ||
    fail "--device screenshot: $(cat shot.err)"
  [ "$(head -c 8 shot.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "--device screenshot wrote no PNG"
  # run --warn under --device: the device's interpreter runs the wrapper too.
  printf 'require "libcallloglua"\nprint(#callloglua.GetAll(23))\n' >warned.lua
  warned=$("${device[@]}" run --warn warned.lua 2>&1 >/dev/null)
  [ "$warned" = "warned.lua:2: warning: GetAll: type mask 23 has bits the module ignores (16); only 1, 2, 4 and 8 count" ] ||
    fail "--device run --warn: $warned"

  # A page of its own shows whose Lua runs it.
  mkdir -p www
  printf 'io.write("Content-Type: text/plain\\r\\n\\r\\n", string.format("%%d", 2^31))\n' >www/lua.lua
  lua_page . www "${device[@]}"
  # The device build's server reads the whole head too.
  start_serve . www "${device[@]}"
  port=${url##*:} port=${port%/}
  for head in "Host: 127.0.0.1:$port\r\n X-Folded: on" "Host: 127.0.0.1:$port\\0x"; do
    # shellcheck disable=SC2059 # the head is the test's own format
    got=$(printf "GET /lua.lua HTTP/1.0\r\n$head\r\n\r\n" | timeout 5 busybox nc 127.0.0.1 "$port" |
      head -c 12)
    [ "$got" = "HTTP/1.0 400" ] || fail "--device serve, a head with '$head': '$got'"
  done
  stop_serve
  page=$(cat page)
  [ "$page" = 2147483647 ] || fail "a page under --device serve printed '$page', not the device's 2147483647"
  # A page over its time ends with every process it started; a server killed
  # outright leaves nothing running. What is looked for runs in the test's
  # own namespace and names the test's own folder: the pages' "$NAP", a
  # server's folder.
  until_none() { # until_none PATTERN: waits, 10 s at most, until no process matches
    for _ in $(seq 100); do
      pgrep -f "$1" >/dev/null || return 0
      sleep 0.1
    done
    ! pgrep -f "$1" >/dev/null
  }
  mkdir -p stuck
  printf '%s\n' 'io.open("started", "w"):close()' \
    'os.execute([[setsid "$NAP" 31.4159 >/dev/null 2>&1 &]])' 'os.execute([["$NAP" 31.4159]])' \
    >stuck/stuck.lua
  start_serve stuck stuck env CALLLOG_SIM_PAGE_SECONDS=1 "${device[@]}"
  fetch stuck.lua >stuck/response
  grep -q "^/stuck.lua ran longer than 1 s" stuck/response ||
    fail "--device serve, a page over its time: $(cat stuck/response)"
  until_none "$NAP 31.4159" || fail "--device serve: a page over its time left $(pgrep -a -f "$NAP 31.4159")"
  rm -f stuck/started
  (fetch stuck.lua >/dev/null 2>&1 &)
  for _ in $(seq 100); do [ -e stuck/started ] && break; sleep 0.1; done
  kill -KILL "$server"
  wait "$server" 2>/dev/null
  server=
  until_none "$work/stuck|$NAP 31.4159" ||
    fail "a killed --device serve left: $(pgrep -a -f "$work/stuck|$NAP 31.4159")"
  # A page that its shell child signals, or that crashes, ends by that
  # signal at once, as under run: the device's Lua does not run as the
  # first process of the page's namespace.
  mkdir -p signalled
  printf '%s\n' 'io.write("Content-Type: text/plain\r\n\r\n")' 'io.stdout:flush()' \
    'os.execute("kill -" .. os.getenv("QUERY_STRING") .. " $PPID")' 'os.execute([["$NAP" 31.4160]])' \
    >signalled/signalled.lua
  start_serve signalled signalled env CALLLOG_SIM_PAGE_SECONDS=120 "${device[@]}"
  for sig in TERM:15 SEGV:11; do
    got=$(fetch "signalled.lua?${sig%:*}" | tail -n 1)
    grep -q "/signalled.lua failed (signal ${sig#*:})" <<<"$got" ||
      fail "--device serve, a page sent SIG${sig%:*}: $got"
  done
  stop_serve
  # From a kit whose interpreters' folder holds a ':', the host's side names
  # it through a link and waits for the device's: a SIGINT sent to the tool
  # alone stops the server, a SIGKILL leaves nothing running, and the next
  # start removes the folder it left.
  odd_kit=(env CALLLOG_SIM_DEVICE_KIT="$odd_conf" "$semi/host/platform/tools/calllog-sim" --device)
  start_serve . www "${odd_kit[@]}"
  [ -n "$url" ] || fail "--device serve from a kit with ':' did not start: $(cat serve.err)"
  kill -INT "$server"
  wait "$server"
  rc=$?
  server=
  [ $rc = 0 ] && grep -q '^stopped$' serve.out || fail "--device serve, SIGINT to the tool alone: exit $rc"
  start_serve . www "${odd_kit[@]}"
  kill -KILL "$server"
  wait "$server" 2>/dev/null
  server=
  until_none "$semi|serve-server [0-9]* $work/" ||
    fail "a killed --device serve from a kit with ':' left: $(pgrep -a -f "$semi|serve-server [0-9]* $work/")"
  "${odd_kit[@]}" exec true || fail "--device exec true from a kit with ':'"
  left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'calllog-sim.*')
  [ -z "$left" ] || fail "a killed --device serve's folders outlived the next start: $left"
  # From the checkout at odd paths, with the command its kit printed.
  lua_page . www bash -c "$odd_device"' "$@"' sh
  [ "$(cat page)" = 2147483647 ] || fail "a page under --device serve from '$odd': $(cat page) $(cat serve.err)"
  # Without root.
  if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    mkdir -m 1777 nobody && cp www/lua.lua nobody/ && chmod 755 "$work"
    as_nobody=(setpriv --reuid nobody --regid nogroup --clear-groups env HOME="$work/nobody"
      CALLLOG_SIM_DEVICE_STATE="$work/nobody/device.state" "${device[@]}")
    lua_page nobody "$work/nobody" "${as_nobody[@]}"
    page=$(cat nobody/page)
    [ "$page" = 2147483647 ] ||
      fail "--device serve as nobody: '$page' ($(cat nobody/serve.err))"
    # Killed outright while a page runs: nothing of the server is left.
    printf '%s\n' 'io.open("started", "w"):close()' 'os.execute([[setsid "$NAP" 61.8 &]])' \
      'os.execute([["$NAP" 61.8]])' >nobody/slow.lua
    start_serve nobody "$work/nobody" "${as_nobody[@]}"
    (fetch slow.lua >/dev/null 2>&1 &)
    for _ in $(seq 100); do [ -e nobody/started ] && break; sleep 0.1; done
    [ -e nobody/started ] || fail "--device serve as nobody: the slow page did not start"
    kill -KILL "$server"
    wait "$server" 2>/dev/null
    server=
    until_none "$NAP 61.8|serve-server [0-9]* $work/nobody" ||
      fail "a killed --device serve left: $(pgrep -a -f "$NAP 61.8|serve-server [0-9]* $work/nobody")"
  fi
  echo "serve: $(grep -c . <device.rows) call rows from the device's interpreter, as the host's; a page's 2^31 is $page"
else
  echo "serve: skipped, no busybox or chromium-headless-shell"
fi

[ $failures -eq 0 ] && echo "device mode: all passed"
exit $((failures > 0))
