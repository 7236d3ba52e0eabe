#!/usr/bin/env bash
# The tool from a folder whose name the search paths cannot carry, so that
# they name it through a private link: it ends as its program ends, by any
# signal, and its program ends with it, SIGKILL too; a terminal's Ctrl-C
# reaches the program once; the folder of a tool killed outright is removed
# by the next tool; and a $TMPDIR that cannot be used falls back to /tmp.
set -uo pipefail
tool=${CALLLOG_SIM_TOOL:?}
build=$(cd "$(dirname "$tool")/../.." && pwd) || exit 1
work=$(mktemp -d "${CALLLOG_SIM_STATE:?}.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A copy of the tool and what it finds beside it, at such a path.
odd="$work/kit:\$x;y"
for d in platform/tools platform/lib platform/phonebook platform/lua module; do
  mkdir -p "$odd/$d"
done
cp -a "$build/platform/tools/calllog-sim" "$odd/platform/tools/" &&
  cp -a "$build/platform/lib/"libcalllog.so* "$odd/platform/lib/" &&
  cp -a "$build/platform/phonebook/libphonebook.so" "$odd/platform/phonebook/" &&
  cp -a "$build/platform/lua/." "$odd/platform/lua/" &&
  cp -a "$build/module/"libcallloglua.so* "$odd/module/" || exit 1
sim=$odd/platform/tools/calllog-sim
"$sim" reset >/dev/null || exit 1

folders() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'calllog-sim.*' | wc -l; }
# until COMMAND...: waits, 10 s at most, until the command succeeds.
until_true() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

[ "$("$sim" exec sh -c 'echo "$LUA_CPATH"')" != "${LUA_CPATH:-}" ] || fail "exec ran nothing"
"$sim" exec sh -c 'echo "$LUA_CPATH"' | grep -qF "$TMPDIR/calllog-sim." ||
  fail "the search paths do not name the tool through a link"

# start: exec's program through the link, with INT and QUIT as a terminal
# leaves them (a script's background job ignores them); tool and prog get
# the pids.
start() {
  rm -f "$work/pid"
  env --default-signal=INT,QUIT "$sim" exec sh -c 'echo $$ >"$1.new" && mv "$1.new" "$1" &&
    exec sleep 300' sh "$work/pid" &
  tool_pid=$!
  until_true [ -s "$work/pid" ] || fail "the program did not start"
  prog=$(cat "$work/pid")
}

for sig in PIPE USR1 ALRM TERM HUP INT QUIT KILL; do
  start
  kill -s "$sig" "$tool_pid"
  wait "$tool_pid"
  rc=$?
  [ $rc = $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig to the tool: exit $rc"
  until_true gone "$prog" || fail "SIG$sig to the tool: its program runs on"
  want=0
  [ "$sig" = KILL ] && want=1
  [ "$(folders)" = $want ] || fail "SIG$sig to the tool: $(folders) folders left in TMPDIR"
done

# The folder a killed tool left goes at the next start, not one that a
# live tool holds, nor one that holds anything but the link.
mkdir "$TMPDIR/calllog-sim.keep12" && : >"$TMPDIR/calllog-sim.keep12/mine"
start
"$sim" exec true || fail "exec true"
[ "$(folders)" = 2 ] || fail "after a tool killed outright, the next start left $(folders) folders"
kill -TERM "$tool_pid"
wait "$tool_pid"
[ "$(folders)" = 1 ] && [ -e "$TMPDIR/calllog-sim.keep12/mine" ] ||
  fail "a folder that is not a tool's own was removed, or others left: $(ls "$TMPDIR")"

# A terminal's Ctrl-C reaches the whole foreground group: the program gets
# it once. The USR1 after it is passed on by the tool, and comes after any
# INT that the tool passed on too.
cat >"$work/ctrl_c.py" <<'PY'
import os, pty, sys, time
sim, log, pidfile = sys.argv[1:]
script = ('trap "echo INT >>\\"$1\\"" INT; trap "echo USR1 >>\\"$1\\"" USR1; '
          'echo $$ >"$2.new"; mv "$2.new" "$2"; while :; do sleep 0.05; done')
pid, fd = pty.fork()
if pid == 0:
    os.execv(sim, [sim, "exec", "sh", "-c", script, "sh", log, pidfile])
def until(test):
    for _ in range(200):
        if test():
            return True
        time.sleep(0.05)
    return False
def lines():
    try:
        return open(log).read().split()
    except OSError:
        return []
until(lambda: os.path.exists(pidfile))
os.write(fd, b"\x03")
until(lambda: "INT" in lines())
os.kill(pid, 10)
until(lambda: "USR1" in lines())
os.kill(pid, 15)
_, status = os.waitpid(pid, 0)
print(" ".join(lines()), os.WTERMSIG(status) if os.WIFSIGNALED(status) else "exit")
PY
got=$(timeout 60 python3 "$work/ctrl_c.py" "$sim" "$work/tty.log" "$work/tty.pid")
[ "$got" = "INT USR1 15" ] || fail "Ctrl-C on a terminal, then USR1 and TERM: '$got'"

# A $TMPDIR that is missing, a file or not writable: /tmp instead.
: >"$work/file"
tmps=("$work/missing" "$work/file")
[ "$(id -u)" = 0 ] || { mkdir -m 500 "$work/ro" && tmps+=("$work/ro"); }
for tmp in "${tmps[@]}"; do
  got=$(TMPDIR=$tmp "$sim" exec sh -c 'echo "$LUA_CPATH"' 2>&1)
  grep -qF "/tmp/calllog-sim." <<<"$got" || fail "TMPDIR=$tmp: $got"
done

[ $failures = 0 ] && echo "signals: all passed"
exit $((failures > 0))
