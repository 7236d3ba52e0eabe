#!/usr/bin/env bash
# The main job: builds the module and the simulated device, seeds the device
# with a few calls and answering-machine messages, and runs the example script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/host
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target callloglua calllog phonebook calllog_sim_lua >/dev/null
mkdir -p build/demo
export CALLLOG_SIM_STATE="$PWD/build/demo/device.state"
export PHONEBOOK_SIM_FILE="$PWD/examples/demo-phonebook.txt"
export LD_LIBRARY_PATH="$PWD/$build/platform/lib:$PWD/$build/platform/phonebook"
export LUA_CPATH="$PWD/$build/module/?.so;$PWD/$build/platform/lua/?.so"
lua5.1 scripts/seed-demo.lua
# The module creates the phonebook segment on first load; a private IPC
# namespace keeps the machine's own segment out of reach.
tests/isolate.sh lua5.1 examples/show_device.lua
