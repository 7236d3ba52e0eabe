#!/usr/bin/env bash
# The main job: builds the module, the simulated device and its command-line
# tool calllog-sim, loads the sample device and runs the example scripts
# against it: the device overview, the answering-machine listing, the poller
# (a full list, then the new calls, then a full list again after the device
# rebuilt its list) and, on a full wrapped ring of 400 calls, the HTML call
# list, written to build/demo/calllist.html.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/host
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target callloglua calllog phonebook calllog_sim_lua calllog-sim >/dev/null

demo=$PWD/build/demo
mkdir -p "$demo"
# The device and, beside it, its phonebook; every script runs in a private
# IPC namespace (calllog-sim run), so the machine's own segments stay apart.
export CALLLOG_SIM_STATE=$demo/device.state
unset PHONEBOOK_SIM_FILE
sim() {
  local a line="\$ calllog-sim"
  for a in "$@"; do
    [[ $a == *" "* ]] && a="\"$a\""
    line+=" $a"
  done
  echo "$line"
  "$build/platform/tools/calllog-sim" "$@"
}
step() { printf '\n===== %s\n' "$*"; }

step "The sample device"
sim load examples/small.device
sim run examples/show_device.lua

step "Answering machines"
sim run examples/tam_list.lua

step "Polling the call list"
copy=$demo/poller-copy.lua
rm -f "$copy"
sim run examples/poller.lua "$copy"
sim add-call --call_type 1 --port 0 --port_name "FON 1" --number 0301234567 \
  --name "Anna Becker" --duration 130 --msn 5551000 --msn_name Home
sim add-call --call_type 2 --port 1 --port_name "FON 2" --number 0897654321 \
  --msn 5551000 --msn_name Home
sim run examples/poller.lua "$copy"
# The device rebuilt its list: a new firstsave value makes pollers start over.
sim set --firstsave 4712
sim run examples/poller.lua "$copy"

step "The call list as a web page (a full ring of 400 calls)"
sim load examples/full-ring.device
sim run examples/calllist_page.lua "$demo/calllist.html"
echo "open $demo/calllist.html in a browser"
