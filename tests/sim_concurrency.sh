#!/usr/bin/env bash
# The simulated device under parallel commands and killed processes: every
# reader sees a whole device, old or new, and no holder that dies wedges it.
# Each part is bounded by a count and by time, and stops by itself.
# Needs CALLLOG_SIM_TOOL, CALLLOG_SIM_LUA, CALLLOG_SIM_EXAMPLES and
# CALLLOG_SIM_STATE, as the other tests of calllog-sim.
set -uo pipefail
tool=$CALLLOG_SIM_TOOL
examples=$CALLLOG_SIM_EXAMPLES
state=$CALLLOG_SIM_STATE
work=$state.concurrency
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Whether a part still has time: at most $2 seconds since $1.
in_time() { [ $(($(date +%s) - $1)) -lt "$2" ]; }

# The device as show prints it, without its first line (the state's name).
show() { $tool show 2>&1 | tail -n +2; }

# Whether the file holds one of the two reference devices.
whole() { cmp -s "$1" "$work/ref-a" || cmp -s "$1" "$work/ref-b"; }

# Files beside the state file: it is the only one the kit makes.
leftovers() { find "$(dirname "$state")" -maxdepth 1 -type f -name "$(basename "$state")?*" | wc -l; }

# The samples give dates relative to now: saved once, each loads the same.
a=$work/a.device
b=$work/b.device
$tool load "$examples/small.device" >/dev/null && $tool show >"$a"
$tool load "$examples/full-ring.device" >/dev/null && $tool show >"$b"
$tool load "$a" >/dev/null && show >"$work/ref-a"
$tool load "$b" >/dev/null && show >"$work/ref-b"
cmp -s "$work/ref-a" "$work/ref-b" && fail "the two sample devices look the same"

# --- load killed at a random moment ------------------------------------------
# Kills spread over a load's length, as this machine takes it.
ns=$(date +%s%N)
$tool load "$b" >/dev/null
span=$((($(date +%s%N) - ns) / 1000 + 1)) # microseconds
kills=0 mixed=0
t0=$(date +%s)
while [ $kills -lt 300 ] && in_time "$t0" 40; do
  [ $((kills % 2)) -eq 0 ] && next=$a || next=$b
  $tool load "$next" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%06d' $(((RANDOM * 32768 + RANDOM) % span)))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  kills=$((kills + 1))
  show >"$work/seen"
  whole "$work/seen" || mixed=$((mixed + 1))
done
[ $mixed -eq 0 ] || fail "$mixed of $kills loads killed left a device that never existed"
[ "$(leftovers)" -eq 0 ] || fail "$(leftovers) files left beside the state after $kills kills"
echo "load killed $kills times: $mixed mixed devices, $(leftovers) files left"

# --- add-contact killed at a random moment -----------------------------------------
# A big phonebook, so that a kill lands while its text is being written.
awk 'BEGIN { print "[phonebook]"; for (i = 1; i <= 50000; i++) print "0301" i " = N " i }' \
  >"$work/big.device"
$tool load "$work/big.device" >/dev/null
entries() { $tool show | grep -c '^[0-9]* = '; }
ns=$(date +%s%N)
$tool add-contact --number 9 --name X >/dev/null
span=$((($(date +%s%N) - ns) / 1000 + 1))
had=$(entries) kills=0 lost=0
t0=$(date +%s)
while [ $kills -lt 300 ] && in_time "$t0" 90; do
  $tool add-contact --number "$kills" --name "K $kills" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%06d' $(((RANDOM * 32768 + RANDOM) % span)))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  kills=$((kills + 1))
  now=$(entries)
  if [ "$now" -lt "$had" ] || [ "$now" -gt $((had + 1)) ]; then
    lost=$((lost + 1))
    fail "after kill $kills: $now phonebook entries, $had before"
  fi
  had=$now
done
[ "$(leftovers)" -eq 0 ] || fail "$(leftovers) files left beside the state after $kills kills"
echo "add-contact killed $kills times: $lost phonebooks changed by more than the one entry"
$tool load "$a" >/dev/null

# --- show, and two loads at once ---------------------------------------------------
rounds=0 torn=0 crossed=0
t0=$(date +%s)
while [ $rounds -lt 100 ] && in_time "$t0" 40; do
  $tool load "$a" >/dev/null &
  p1=$!
  $tool load "$b" >/dev/null &
  p2=$!
  show >"$work/during"
  wait $p1 $p2
  whole "$work/during" || torn=$((torn + 1))
  show >"$work/after"
  whole "$work/after" || crossed=$((crossed + 1))
  rounds=$((rounds + 1))
done
[ $torn -eq 0 ] || fail "show printed $torn devices that never existed of $rounds"
[ $crossed -eq 0 ] || fail "$crossed of $rounds pairs of loads mixed their devices"
echo "two loads at once $rounds times: $torn torn shows, $crossed mixed devices"

# --- reset and load beside a script's queries ------------------------------------
$tool load "$a" >/dev/null
cat >"$work/reader.lua" <<'EOF'
require "libcallloglua"
local function serial()
  local parts = {}
  for _, e in ipairs(callloglua.GetAll(15)) do
    parts[#parts + 1] = table.concat({e.id, e.name, e.number, e.path, e.date}, "|")
  end
  return table.concat(parts, "\n")
end
local mode, seconds = arg[1], tonumber(arg[2])
if mode == "ref" then io.write(serial()) return end
local refs = {[""] = true}
for i = 3, #arg do
  local f = assert(io.open(arg[i], "rb"))
  refs[f:read("*a")] = true
  f:close()
end
local bad, n, t0 = 0, 0, os.time()
while os.time() - t0 < seconds do
  if not refs[serial()] then bad = bad + 1 end
  n = n + 1
end
print(bad .. " " .. n)
EOF
$tool run "$work/reader.lua" ref >"$work/list-a"
$tool load "$b" >/dev/null
$tool run "$work/reader.lua" ref >"$work/list-b"
(
  t0=$(date +%s)
  while in_time "$t0" 4; do
    $tool reset >/dev/null
    $tool load "$a" >/dev/null
    $tool load "$b" >/dev/null
  done
) &
churn=$!
read -r bad n < <($tool run "$work/reader.lua" check 3 "$work/list-a" "$work/list-b")
wait $churn
[ "${n:-0}" -gt 0 ] || fail "the reader made no query"
[ "${bad:-1}" -eq 0 ] || fail "$bad of $n queries saw a torn list beside reset and load"
echo "queries beside reset and load: ${bad:-?} torn of ${n:-?}"

# --- the calllog_sim module's writers beside a reader -------------------------------
cat >"$work/writer.lua" <<'EOF'
local sim = require "calllog_sim"
local function entry(k)
  return {id = k, call_type = 1, name = "n" .. k, number = tostring(k), path = "/p/" .. k}
end
local k, t0 = 1, os.time()
while os.time() - t0 < tonumber(arg[1]) do
  sim.reset()
  for i = 0, 20 do
    sim.push_call(entry(k))
    k = k + 1
  end
  sim.put(3, entry(k))
  sim.clear_pos(5)
  k = k + 1
end
EOF
cat >"$work/torn.lua" <<'EOF'
require "libcallloglua"
local bad, n, t0 = 0, 0, os.time()
while os.time() - t0 < tonumber(arg[1]) do
  for _, e in ipairs(callloglua.GetAll(1)) do
    local k = tostring(e.id)
    if e.name ~= "n" .. k or e.number ~= k or e.path ~= "/p/" .. k then bad = bad + 1 end
    n = n + 1
  end
end
print(bad .. " " .. n)
EOF
$tool reset >/dev/null
$tool run "$work/writer.lua" 3 &
writer=$!
read -r bad n < <($tool run "$work/torn.lua" 3)
wait $writer
[ "${n:-0}" -gt 0 ] || fail "the reader saw no entry beside the Lua writer"
[ "${bad:-1}" -eq 0 ] || fail "$bad of $n entries torn beside the calllog_sim writers"
echo "entries beside the calllog_sim writers: ${bad:-?} torn of ${n:-?}"

# --- message indices from parallel adds ------------------------------------------------
$tool reset >/dev/null
seq 200 | xargs -P 100 -I{} $tool add-message --tam 1 --number {} >/dev/null 2>&1
cat >"$work/indices.lua" <<'EOF'
require "libcallloglua"
local seen, dup = {}, 0
local msgs = callloglua.GetTamCalls(1)
for _, m in ipairs(msgs) do
  if seen[m.index] then dup = dup + 1 end
  seen[m.index] = true
end
print(#msgs .. " " .. dup)
EOF
read -r count dup < <($tool run "$work/indices.lua")
[ "${count:-0}" -eq 200 ] || fail "200 parallel adds left ${count:-?} messages"
[ "${dup:-1}" -eq 0 ] || fail "$dup duplicate message indices after 200 parallel adds"
echo "parallel add-message: ${count:-?} messages, ${dup:-?} duplicate indices"

# --- a script killed while it holds the call-log lock ---------------------------
$tool load "$a" >/dev/null
cat >"$work/holder.lua" <<'EOF'
require "libcallloglua"
local sim = require "calllog_sim"
debug.sethook(function()
  if sim.stats().lock_depth > 0 then
    debug.sethook()
    io.stdout:write("held\n")
    io.stdout:flush()
    while true do end
  end
end, "c")
callloglua.GetAll(7)
EOF
$tool run "$work/holder.lua" >"$work/holder.out" &
holder=$!
t0=$(date +%s)
until grep -q held "$work/holder.out" 2>/dev/null || ! in_time "$t0" 30; do sleep 0.05; done
grep -q held "$work/holder.out" || fail "the holder never took the lock"
# The holder is the interpreter the tool became, perhaps behind an emulator.
kill -9 "$holder" 2>/dev/null
pkill -9 -f "$work/holder.lua" 2>/dev/null
wait "$holder" 2>/dev/null
if timeout 60 $tool run "$work/reader.lua" ref >"$work/after-kill"; then
  cmp -s "$work/after-kill" "$work/list-a" || fail "the device after a killed holder is not the one loaded"
else
  fail "a command after a killed lock holder did not finish"
fi
timeout 60 $tool reset >/dev/null || fail "reset after a killed lock holder did not finish"
echo "killed lock holder: the next commands ran"

rm -rf "$work"
[ $failures -eq 0 ] && echo "all parts passed"
exit $((failures > 0))
