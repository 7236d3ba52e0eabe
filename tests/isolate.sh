#!/bin/sh
# Runs a test in a private IPC namespace: the phonebook segment's key is fixed
# and System V segments are machine-wide, so no test may touch the machine's.
# Each run starts without the state file of an earlier run, which may come
# from another build.
[ -n "${CALLLOG_SIM_STATE:-}" ] && rm -f -- "$CALLLOG_SIM_STATE"
if [ "$(id -u)" = 0 ]; then
  exec unshare --ipc -- "$@"
else
  exec unshare --map-root-user --ipc -- "$@"
fi
