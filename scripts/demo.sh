#!/usr/bin/env bash
# The main job: builds the module, the simulated device and its command-line
# tool calllog-sim, loads the sample device and runs the example scripts
# against it: the device overview, the answering-machine listing, the poller
# (a full list, then the new calls, then a full list again after the device
# rebuilt its list) and, on a full wrapped ring of 400 calls, the HTML call
# list, written to build/demo/calllist.html.
#
# It installs only what this needs and builds in a tree of its own
# (build/demo-build, without the tests), so the test command's trees and
# their settings stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
buildable_here demo || exit 1

install_missing cmake make g++ pkg-config lua5.1 liblua5.1-0-dev util-linux
for c in cmake make g++ pkg-config lua5.1 unshare; do
  command -v "$c" >/dev/null 2>&1 || { echo "demo: '$c' is still missing after installing" >&2; exit 1; }
done

build=build/demo-build
build_sim_tree "$build"
tool=$build/platform/tools/calllog-sim

demo=build/demo
mkdir -p "$demo"
# The device with its phonebook: the demo's own file, made anew on every
# run. Every script runs in a private IPC namespace (calllog-sim
# run), so the machine's own segments stay apart.
export CALLLOG_SIM_STATE=$demo/device.state
rm -f "$CALLLOG_SIM_STATE"

# A word as the shell reads it back.
quote() {
  if [[ $1 =~ ^[A-Za-z0-9_./=:+,%@-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}
# Echoes the command as it can be pasted at the top of the checkout, then runs it.
echo_run() {
  local a line="\$"
  for a in "$@"; do
    line+=" $(quote "$a")"
  done
  echo "$line"
  "$@"
}
sim() { echo_run "$tool" "$@"; }
step() { printf '\n===== %s\n' "$*"; }

echo "Each command below can be pasted at the top of the checkout after:"
echo "\$ export CALLLOG_SIM_STATE=$CALLLOG_SIM_STATE"

step "The sample device"
sim load examples/small.device
sim run examples/show_device.lua

step "Answering machines"
sim run examples/tam_list.lua

step "Polling the call list"
copy=$demo/poller-copy.lua
echo_run rm -f "$copy"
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
echo "(the page lists the finished calls: running calls and entries of other types are left out)"
sim run examples/calllist_page.lua "$demo/calllist.html"
echo "open $PWD/$demo/calllist.html in a browser"
echo "to call calllog-sim by its name: export PATH=$(quote "$PWD/${tool%/*}"):\$PATH"
