#!/bin/sh
# Runs a test in a private IPC namespace: the phonebook segment's key is fixed
# and System V segments are machine-wide, so no test may touch the machine's.
# Each run starts without the state and phonebook files of an earlier run,
# which may come from another build.
for f in "${CALLLOG_SIM_STATE:-}" "${PHONEBOOK_SIM_FILE:-}"; do
  [ -n "$f" ] && rm -f -- "$f"
done
if [ "$(id -u)" = 0 ]; then
  exec unshare --ipc -- "$@"
else
  exec unshare --map-root-user --ipc -- "$@"
fi
