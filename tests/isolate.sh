#!/bin/sh
# Runs a test in a private IPC namespace: the phonebook segment's key is fixed
# and System V segments are machine-wide, so no test may touch the machine's.
# With CALLLOG_TEST_OWN_PIDS=1, in a process namespace of its own too, with
# its own /proc: a test that looks for what its commands left running sees
# only its own processes, and whatever it started ends with it.
# Each run starts without the state file of an earlier run, which may come
# from another build.
[ -n "${CALLLOG_SIM_STATE:-}" ] && rm -f -- "$CALLLOG_SIM_STATE"
set -- --ipc -- "$@"
[ "${CALLLOG_TEST_OWN_PIDS:-}" = 1 ] && set -- --pid --fork --mount-proc --kill-child "$@"
[ "$(id -u)" = 0 ] || set -- --map-root-user "$@"
exec unshare "$@"
