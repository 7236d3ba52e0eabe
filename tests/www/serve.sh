#!/usr/bin/env bash
# calllog-sim serve: its arguments, the answers httpd gives for pages that
# fail, one IPC namespace for all pages, and a stop that leaves nothing behind.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
command -v busybox >/dev/null || { echo "no busybox: skipped"; exit 77; }

# status PATH: the page's status code; its response stays in $scratch/response.
status() {
  fetch "$1" >"$scratch/response"
  sed -n '1s/^HTTP\/1\.[01] \([0-9]*\).*/\1/p' "$scratch/response"
}

www=$scratch/www
mkdir -p "$www"
cat >"$www/ns.lua" <<'LUA'
local p = io.popen("readlink /proc/self/ns/ipc")
io.write("Content-Type: text/plain\r\n\r\n", p:read("*l"), "\n")
LUA
echo 'error("the page broke")' >"$www/broken.lua"
echo 'print("no header here")' >"$www/noheader.lua"
cat >"$www/slow.lua" <<'LUA'
io.open(os.getenv("TMPDIR") .. "/slow.started", "w"):close()
os.execute("sleep 60")
LUA
: >"$www/plain.txt"

# Usage errors: exit status 2; 1 for a bad value or a DIR that is not one.
while read -r want args; do
  # shellcheck disable=SC2086
  sim serve $args >/dev/null 2>"$scratch/err"
  rc=$?
  check "serve $args: exit $rc, want $want" [ $rc = "$want" ]
  check "serve $args: says why" grep -q "calllog-sim serve: " "$scratch/err"
done <<EOF2
2
2 $www --port
1 $www --port 65536
1 $www --port=x
2 $www $www
2 $www --bind 0.0.0.0
1 $www/missing
1 $www/plain.txt
EOF2

sim load "$examples/small.device" >/dev/null
start_server "$www"
check "serve prints its URL on 127.0.0.1" grep -q "^serving $www at http://127.0.0.1:$port/" \
  "$scratch/serve.out"

sim serve "$www" --port "$port" >/dev/null 2>"$scratch/err"
check "a port in use: exit 1" [ $? = 1 ]
check "a port in use: says so" grep -q "port $port: in use" "$scratch/err"

check "a page: 200" [ "$(status ns.lua)" = 200 ]
first=$(tail -n 1 "$scratch/response")
check "a page: its text" grep -q '^ipc:' <<<"$first"
fetch ns.lua >"$scratch/response"
check "every page in one IPC namespace" [ "$(tail -n 1 "$scratch/response")" = "$first" ]
check "not the caller's namespace" [ "$first" != "$(readlink /proc/self/ns/ipc)" ]

check "a script error: 500" [ "$(status broken.lua)" = 500 ]
check "a script error: a page that says so" grep -q "^/broken.lua failed" "$scratch/response"
check "a script error: the Lua error in the server's output" \
  grep -q "broken.lua:1: the page broke" "$scratch/serve.err"
check "no header: 500" [ "$(status noheader.lua)" = 500 ]
check "no header: the server says so" grep -q "/noheader.lua printed no header" \
  "$scratch/serve.err"

# Ctrl-C while a page is still running.
fetch slow.lua >/dev/null 2>&1 &
client=$!
for _ in $(seq 100); do
  [ -e "$scratch/slow.started" ] && break
  sleep 0.1
done
check "the slow page started" [ -e "$scratch/slow.started" ]
stop_server
check "Ctrl-C: exit status 0" [ $? = 0 ]
check "Ctrl-C: says stopped" grep -q "^stopped$" "$scratch/serve.out"
wait "$client"
left=$(leftovers)
check "Ctrl-C: no process left behind: $left" [ -z "$left" ]
check "Ctrl-C: httpd's files removed" [ -z "$(ls -d "$scratch"/calllog-sim-serve.* 2>/dev/null)" ]

done_tests
