#!/usr/bin/env bash
# calllog-sim serve: its arguments, the answers httpd gives for pages that
# fail, one IPC namespace for all pages, pages that stream and are cut at
# their limit, and a stop (also SIGKILL) that leaves nothing behind.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
command -v busybox >/dev/null || { echo "no busybox: skipped"; exit 77; }

# status PATH: the page's status code; its response stays in $scratch/response.
status() {
  fetch "$1" >"$scratch/response"
  sed -n '1s/^HTTP\/1\.[01] \([0-9]*\).*/\1/p' "$scratch/response"
}

www=$scratch/www
mkdir -p "$www"
# The pages' sleep, by a name of this test's own.
export NAP=$scratch/nap
ln -s "$(command -v sleep)" "$NAP"
cat >"$www/ns.lua" <<'LUA'
local p = io.popen("readlink /proc/self/ns/ipc")
io.write("Content-Type: text/plain\r\n\r\n", p:read("*l"), "\n")
LUA
echo 'error("the page broke")' >"$www/broken.lua"
echo 'print("no header here")' >"$www/noheader.lua"
cat >"$www/slow.lua" <<'LUA'
io.open(os.getenv("TMPDIR") .. "/slow.started", "w"):close()
os.execute('"$NAP" 60')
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

none_in() { ! grep -q "$@"; }

# Nothing of a page is kept on disk.
for _ in $(seq 20); do fetch ns.lua >/dev/null; done
check "no files made in TMPDIR" [ -z "$(ls -d "$scratch"/calllog-sim-serve* 2>/dev/null)" ]

# A page's output goes out as it comes, once its headers are whole.
cat >"$www/stream.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\nfirst\n")
io.stdout:flush()
os.execute("sleep 4")
io.write("second\n")
LUA
printf 'GET /stream.lua HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" |
  timeout 2 busybox nc 127.0.0.1 "$port" >"$scratch/early"
check "a page streams: its first part within 2 s" grep -q "^first" "$scratch/early"
check "a page streams: not its second yet" none_in "^second" "$scratch/early"

# A page that fails after its output began: said after it, and in the server's output.
cat >"$www/late.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\nbegun\n")
io.stdout:flush()
os.execute("sleep 0.5")
error("broke late")
LUA
fetch late.lua >"$scratch/response"
check "a late failure: what was written went out" grep -q "^begun" "$scratch/response"
check "a late failure: said at the end" \
  grep -q "^calllog-sim serve: /late.lua failed (exit status 1)" "$scratch/response"
check "a late failure: the server says so" grep -q "/late.lua failed (exit status 1); what it" \
  "$scratch/serve.err"

# Only requests for this server are answered (a page of another site may be
# made to reach it through DNS rebinding).
host_status() {
  printf 'GET /ns.lua HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$1" |
    timeout 30 busybox nc 127.0.0.1 "$port" | sed -n '1s/^HTTP\/1\.[01] \([0-9]*\).*/\1/p'
}
check "Host localhost:PORT: 200" [ "$(host_status "localhost:$port")" = 200 ]
check "Host 127.0.0.1:PORT: 200" [ "$(host_status "127.0.0.1:$port")" = 200 ]
for host in "attacker.example:$port" "127.0.0.1:1" "localhost" "127.0.0.1:$port.evil"; do
  check "Host $host: refused with 421" [ "$(host_status "$host")" = 421 ]
done
check "no Host: refused" [ "$(printf 'GET /ns.lua HTTP/1.0\r\n\r\n' |
  timeout 30 busybox nc 127.0.0.1 "$port" | head -c 12)" = "HTTP/1.0 421" ]
check "two Host headers: refused" [ "$(printf 'GET /ns.lua HTTP/1.0\r\nHost: localhost:%s\r\nHost: attacker.example\r\n\r\n' "$port" |
  timeout 30 busybox nc 127.0.0.1 "$port" | head -c 12)" = "HTTP/1.0 421" ]
check "a Host in the body only: refused" [ "$(printf 'POST /ns.lua HTTP/1.0\r\nContent-Length: 23\r\n\r\nHost: 127.0.0.1:%s\r\n' "$port" |
  timeout 30 busybox nc 127.0.0.1 "$port" | head -c 12)" = "HTTP/1.0 421" ]
check "a refusal says why in the server's output" \
  grep -q "refused a request for Host attacker.example:$port" "$scratch/serve.err"
# The whole head is read, up to 64 KiB: a second Host far into it, a folded
# line, a control byte in a value; each answered at once.
status_of() { # status_of HEAD-LINES (printf format, PORT its one argument)
  # shellcheck disable=SC2059 # the format is the test's own
  printf "GET /ns.lua HTTP/1.0\r\n$1\r\n" "$port" | timeout 5 busybox nc 127.0.0.1 "$port" |
    sed -n '1s/^HTTP\/1\.[01] \([0-9]*\).*/\1/p'
}
filler=$(for i in $(seq 100); do printf 'X-Filler-%d: %0200d\\r\\n' "$i" 0; done)
check "a second Host 20 KB into the head: 421" \
  [ "$(status_of "Host: 127.0.0.1:%s\r\n$filler""Host: attacker.example\r\n")" = 421 ]
check "a folded line after a good Host: 400" \
  [ "$(status_of "Host: 127.0.0.1:%s\r\n X-Folded: on\r\n")" = 400 ]
check "a NUL in the Host value: 400 at once" \
  [ "$(status_of "Host: 127.0.0.1:%s\\0x\r\n")" = 400 ]
check "a DEL in another header: 400" [ "$(status_of "Host: 127.0.0.1:%s\r\nX-A: a\x7fb\r\n")" = 400 ]
big=$(for i in $(seq 70); do printf 'X-Big-%d: %01000d\\r\\n' "$i" 0; done)
check "a head over 64 KiB: 431" [ "$(status_of "Host: 127.0.0.1:%s\r\n$big")" = 431 ]
check "a good head with a tab in a value: 200" \
  [ "$(status_of "Host: 127.0.0.1:%s\r\nX-Tab: a\tb\r\n")" = 200 ]
check "a head of LF lines ended by a CRLF blank line: 200 at once" \
  [ "$(printf 'GET /ns.lua HTTP/1.0\nHost: 127.0.0.1:%s\n\r\n' "$port" |
    timeout 5 busybox nc 127.0.0.1 "$port" | head -c 12)" = "HTTP/1.1 200" ]

# Silent clients hold no process for good: at most 64 wait for their head at
# once, the next is answered at once; and a head's 10 s count from the
# connect, for a client that says nothing as for one that stops half-way.
held=()
for _ in $(seq 64); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  held+=("$fd")
done
check "a 65th silent connection: 503 at once" [ "$(timeout 5 busybox nc 127.0.0.1 "$port" \
  </dev/null | head -c 12)" = "HTTP/1.0 503" ]
check "a 503: the server says why" grep -q "refused a request (503): 64 connections wait" \
  "$scratch/serve.err"
for fd in "${held[@]}"; do exec {fd}>&-; done
exec {silent}<>"/dev/tcp/127.0.0.1/$port" {halting}<>"/dev/tcp/127.0.0.1/$port"
sleep 6 # the client's silence, not a wait for the server
printf 'GET /ns.lua HTTP/1.0\r\n' >&"$halting"
check "a silent connection: 408 at the end of its 10 s" \
  [ "$(timeout 8 head -c 12 <&"$silent")" = "HTTP/1.0 408" ]
check "a head that stops half-way: 408 10 s after the connect" \
  [ "$(timeout 2 head -c 12 <&"$halting")" = "HTTP/1.0 408" ]
exec {silent}>&- {halting}>&-
check "after them, a page: 200" [ "$(status ns.lua)" = 200 ]

# Port 80, which clients leave out of Host, in a network of the test's own.
port80() {
  local map=()
  [ "$(id -u)" = 0 ] || map=(--map-root-user)
  timeout 60 unshare "${map[@]}" --net --pid --fork --kill-child bash -c '
    ip link set lo up || exit 1
    "$@" serve "$0" --port 80 >"$TMPDIR/80.out" 2>&1 &
    for _ in $(seq 100); do grep -q "^serving" "$TMPDIR/80.out" && break; sleep 0.1; done
    for host in 127.0.0.1 localhost 127.0.0.1:80 127.0.0.1:8080; do
      printf "GET /ns.lua HTTP/1.0\r\nHost: %s\r\n\r\n" "$host" | timeout 5 busybox nc 127.0.0.1 80 |
        sed -n "1s/^HTTP\/1\.[01] \([0-9]*\).*/$host \1/p"
    done' "$www" $tool
}
check "port 80: Host without a port is this server" \
  [ "$(port80 | tr '\n' ' ')" = "127.0.0.1 200 localhost 200 127.0.0.1:80 200 127.0.0.1:8080 421 " ]

# Links are followed out of the folder, as the docs say.
printf 'outside the folder\n' >"$scratch/outside.txt"
ln -sfn "$scratch/outside.txt" "$www/outside.txt"
check "a link out of the folder is followed" [ "$(fetch outside.txt | tail -n 1)" = "outside the folder" ]

# A page that starts a child which leaves its process group.
cat >"$www/escape.lua" <<'LUA'
os.execute('setsid "$NAP" 27.1828 >/dev/null 2>&1 &')
io.write("Content-Type: text/plain\r\n\r\nstarted\n")
LUA
check "a page with a child of its own: 200" [ "$(status escape.lua)" = 200 ]

# slow_page: requests slow.lua in the background (client) until it started.
slow_page() {
  rm -f "$scratch/slow.started"
  fetch slow.lua >/dev/null 2>&1 &
  client=$!
  for _ in $(seq 100); do
    [ -e "$scratch/slow.started" ] && break
    sleep 0.1
  done
  check "the slow page started" [ -e "$scratch/slow.started" ]
}

# Ctrl-C while a page is still running.
slow_page
stop_server
check "Ctrl-C: exit status 0" [ $? = 0 ]
check "Ctrl-C: says stopped" grep -q "^stopped$" "$scratch/serve.out"
wait "$client"
left=$(leftovers)
check "Ctrl-C: no process left behind: $left" [ -z "$left" ]
check "Ctrl-C: no files left" [ -z "$(ls -d "$scratch"/calllog-sim-serve* 2>/dev/null)" ]
check "a child that left its group ended with its page" gone "27.1828"

# Killed outright while a page runs: nothing of it is left either.
start_server "$www"
slow_page
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null
server_pid=
for _ in $(seq 20); do
  [ -z "$(leftovers)" ] && break
  sleep 0.1
done
wait "$client"
left=$(leftovers)
check "SIGKILL: no process left behind: $left" [ -z "$left" ]
check "SIGKILL: no files left" [ -z "$(ls -d "$scratch"/calllog-sim-serve* 2>/dev/null)" ]

# A page over its time: its whole process group ends; and a TMPDIR with a blank.
cat >"$www/stuck.lua" <<'LUA'
os.execute('setsid "$NAP" 31.4159 >/dev/null 2>&1 &')
os.execute('"$NAP" 31.4159')
LUA
mkdir -p "$scratch/with blank"
TMPDIR="$scratch/with blank" CALLLOG_SIM_PAGE_SECONDS=1 start_server "$www"
check "TMPDIR with a blank: a page is 200" [ "$(status ns.lua)" = 200 ]
check "a page over its time: 500" [ "$(status stuck.lua)" = 500 ]
check "a page over its time: the server says so" grep -q "/stuck.lua ran longer than 1 s" \
  "$scratch/serve.err"
check "a page over its time: its children ended with it" gone "31.4159"
cat >"$www/closed.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\nbye\n")
io.stdout:close()
os.execute('"$NAP" 31.4160')
LUA
check "a page that closed its output and runs on: 500 at its time" [ "$(status closed.lua)" = 500 ]
check "a page that closed its output: ended with its time" gone "31.4160"
stop_server

# A page gets and sends signals as under run: one its shell child sends it
# ends it, and a crash is said as such, at once.
cat >"$www/signalled.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\n")
io.stdout:flush()
os.execute("kill -" .. os.getenv("QUERY_STRING") .. " $PPID")
os.execute('"$NAP" 31.4161')
LUA
# (A sanitized interpreter would catch the SEGV and exit 1 instead.)
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0 CALLLOG_SIM_PAGE_SECONDS=60 start_server "$www"
for sig in TERM:15 ABRT:6 SEGV:11; do
  fetch "signalled.lua?${sig%:*}" >"$scratch/response"
  check "a page sent SIG${sig%:*}: it ends by it" \
    grep -q "/signalled.lua failed (signal ${sig#*:})" "$scratch/response"
done
check "a signalled page: nothing of it runs on" gone 31.4161
stop_server

# A client that hangs up: the page still ends at its time; and a page
# whose serve-page is killed ends with it.
cat >"$www/endless.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\n")
while true do io.write(string.rep("y", 9999), "\n"); os.execute('"$NAP" 0.01') end
LUA
serve_opts="--page-seconds 2" CALLLOG_SIM_PAGE_SECONDS=600 start_server "$www"
printf 'GET /endless.lua HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" |
  timeout 1 busybox nc 127.0.0.1 "$port" >/dev/null
check "a client that hung up: its page ends at its time" gone endless.lua
check "a client that hung up: the server says the page ran over" \
  until_grep "/endless.lua ran longer than 2 s" "$scratch/serve.err"
kill -QUIT "$server_pid"
wait "$server_pid"
rc=$?
server_pid=
check "SIGQUIT to serve alone: stopped, exit $rc" [ $rc = 0 ]
cat >"$www/sleeper.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\n")
io.stdout:flush()
os.execute('"$NAP" 31.4162')
LUA
CALLLOG_SIM_PAGE_SECONDS=600 start_server "$www"
fetch sleeper.lua >/dev/null 2>&1 &
client=$!
page_of() { leftovers | sed -n 's/^\([0-9]*\): .* serve-page sleeper\.lua $/\1/p'; }
until_page() {
  for _ in $(seq 100); do
    [ -n "$(page_of)" ] && return 0
    sleep 0.1
  done
  return 1
}
check "the sleeping page started" until_page
kill -KILL "$(page_of)" 2>/dev/null
check "serve-page killed: its page ends with it" gone 31.4162
kill "$client" 2>/dev/null
wait "$client" 2>/dev/null
stop_server

# Pages as CGI/1.1 gives them: the variables, PATH_INFO, Status anywhere
# and in any case, Location, HEAD, a PUT's length, and what the front
# refuses for httpd: a chunked body, a line or a head longer than it takes.
cat >"$www/env.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\n")
for _, k in ipairs { "SERVER_NAME", "SERVER_PORT", "DOCUMENT_ROOT", "SERVER_PROTOCOL", "PATH_INFO",
  "PATH_TRANSLATED", "SCRIPT_NAME", "QUERY_STRING", "CONTENT_LENGTH" } do
  io.write(k, "=", os.getenv(k) or "(unset)", "\n")
end
local cookie = os.getenv("HTTP_COOKIE")
io.write("COOKIE=", cookie and #cookie or 0, "\nBODY=", io.read("*a"), "\n")
LUA
cat >"$www/answer.lua" <<'LUA'
local q = os.getenv("QUERY_STRING")
local heads = {
  late = "Content-Type: text/plain\r\nSet-Cookie: a=1\r\nstatus: 404 Not Found\r\n\r\nno\n",
  away = "Location: http://example.com/x\r\n\r\n",
  here = "Location: /env.lua?from=here\r\n\r\n",
  loop = "Location: /answer.lua?loop\r\n\r\n",
  png = "Content-Type: image/png\r\n\r\n\137PNG\255\255",
  latin1 = "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nJ\246rg\n",
  html = "Content-Type: text/html\r\n\r\nJ\246rg\n",
}
io.write(heads[q])
LUA
serve_opts=--warn start_server "$www"
request() { # request HEAD-LINES BODY: the whole response to a request of this test's own
  # shellcheck disable=SC2059 # the head is the test's own format
  printf "$1\r\nHost: 127.0.0.1:$port\r\n\r\n${2:-}" | timeout 10 busybox nc 127.0.0.1 "$port"
}
got=$(request "GET /env.lua/extra/p%%20x?q=1 HTTP/1.0")
for want in "SERVER_NAME=127.0.0.1" "SERVER_PORT=$port" "DOCUMENT_ROOT=$www" "SERVER_PROTOCOL=HTTP/1.0" \
  "PATH_INFO=/extra/p x" "PATH_TRANSLATED=$www/extra/p x" "SCRIPT_NAME=/env.lua" "QUERY_STRING=q=1"; do
  check "CGI: $want" grep -qxF "$want" <<<"$got"
done
got=$(request "GET /answer.lua?late HTTP/1.1\r\nConnection: close")
check "a Status after other headers, in lower case: its status" grep -q "^HTTP/1.1 404 Not Found" <<<"$got"
check "... the headers before it kept, the Status not passed on" \
  [ "$(grep -ci '^status:' <<<"$got")$(grep -c '^Set-Cookie: a=1' <<<"$got")" = 01 ]
got=$(request "GET /answer.lua?away HTTP/1.0")
check "a Location with a URL: 302" grep -q "^HTTP/1.1 302 Found" <<<"$got"
check "... and the Location" grep -q "^Location: http://example.com/x" <<<"$got"
got=$(request "GET /answer.lua?here HTTP/1.0")
check "a local Location: that page's answer" grep -qxF "QUERY_STRING=from=here" <<<"$got"
got=$(request "GET /answer.lua?loop HTTP/1.0")
check "a local Location to itself: 500 after 10" grep -q "more than 10 times" <<<"$got"
got=$(request "HEAD /env.lua HTTP/1.0")
check "HEAD: the head, no body" [ "$(grep -c "SERVER_NAME" <<<"$got")" = 0 ]
check "HEAD: 200" grep -q "^HTTP/1.1 200" <<<"$got"
got=$(request "PUT /env.lua HTTP/1.0\r\nContent-Length: 5" hello)
check "PUT: its CONTENT_LENGTH and body" [ "$(grep -E '^(CONTENT_LENGTH|BODY)=' <<<"$got" | tr '\n' ' ')" = "CONTENT_LENGTH=5 BODY=hello " ]
got=$(request "POST /env.lua/more HTTP/1.0\r\nContent-Length: 5" hello)
check "POST with PATH_INFO: its body" grep -qxF "BODY=hello" <<<"$got"
got=$(request "POST /env.lua HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close" '5\r\nhello\r\n0\r\n\r\n')
check "a chunked body: 411" grep -q "^HTTP/1.0 411 Length Required" <<<"$got"
got=$(request "GET /env.lua HTTP/1.0\r\nCookie: $(head -c 8183 /dev/zero | tr '\0' c)")
check "a header of 8191 bytes: whole" grep -qxF "COOKIE=8183" <<<"$got"
got=$(request "GET /env.lua HTTP/1.0\r\nCookie: $(head -c 20004 /dev/zero | tr '\0' c)")
check "a longer header: 431, not cut" grep -q "^HTTP/1.0 431" <<<"$got"
filler=$(for i in $(seq 40); do printf 'X-Filler-%d: %01000d\\r\\n' "$i" 0; done)
check "a head of 40 KB: 431, as httpd would not take it" \
  [ "$(status_of "Host: 127.0.0.1:%s\r\n$filler")" = 431 ]
# --warn's UTF-8 check: only text that declares no other charset.
for q in png latin1 html; do request "GET /answer.lua?$q HTTP/1.0" >/dev/null; done
check "--warn: a PNG and Latin-1 text declared as such are not warned of" \
  [ "$(grep -c "/answer.lua: warning: the page's text is not UTF-8" "$scratch/serve.err")" = 1 ]
stop_server

# A page over its size limit is cut, and the cut is said.
cat >"$www/huge.lua" <<'LUA'
io.write("Content-Type: text/plain\r\n\r\n")
local block = string.rep("x", 1023) .. "\n"
for _ = 1, 100 * 1024 do io.write(block) end
LUA
CALLLOG_SIM_PAGE_MB=10 start_server "$www"
fetch huge.lua >"$scratch/response"
size=$(wc -c <"$scratch/response")
check "a 100 MB page with a 10 MB limit: cut ($size bytes)" \
  [ "$size" -gt $((10 << 20)) ] && [ "$size" -lt $((11 << 20)) ]
check "a page over its limit: said at the end" \
  grep -q "^calllog-sim serve: /huge.lua wrote more than 10 MB" "$scratch/response"
check "a page over its limit: the server says so" grep -q "/huge.lua wrote more than 10 MB" \
  "$scratch/serve.err"
stop_server
check "TMPDIR with a blank: files removed" [ -z "$(ls -A "$scratch/with blank")" ]
check "no folder left in TMPDIR" [ -z "$(ls -d "$scratch"/calllog-sim.* 2>/dev/null)" ]

done_tests
