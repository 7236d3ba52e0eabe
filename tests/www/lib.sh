# shellcheck shell=bash
# Shared by the tests of calllog-sim serve; sourced by bash. Each test gets
# a scratch directory (its TMPDIR too, so httpd's files land there) and a
# server started on a free port, stopped on every way out of the test.
set -uo pipefail
# shellcheck source=../../scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

tool=${CALLLOG_SIM_TOOL:?}
# shellcheck disable=SC2034 # for the tests that source this file
examples=${CALLLOG_SIM_EXAMPLES:?}
scratch=$(mktemp -d "${CALLLOG_SIM_STATE:?}.XXXXXX") || exit 1
export TMPDIR=$scratch
server_pid=
failures=0

cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

check() { # check WHAT COMMAND...: fails WHAT unless the command succeeds
  local what=$1
  shift
  "$@" || fail "$what"
}

# The tool with its arguments ($tool may hold an emulator before it).
sim() { $tool "$@"; }

# start_server DIR: runs calllog-sim serve DIR on a free port, sets url, and
# keeps its output in $scratch/serve.out and serve.err.
start_server() {
  # shellcheck disable=SC2086
  $tool serve "$1" --port 0 ${serve_opts:-} >"$scratch/serve.out" 2>"$scratch/serve.err" &
  server_pid=$!
  for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$scratch/serve.out")
    port=${url##*:}
    port=${port%/}
    [ -n "$url" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "calllog-sim serve did not start:" >&2
  cat "$scratch/serve.err" >&2
  exit 1
}

# fetch PATH: the whole response, status line and headers included.
fetch() { http_get "$port" "$1"; }

# stop_server: as Ctrl-C does; the server's exit status.
stop_server() {
  local rc
  kill -INT "$server_pid"
  wait "$server_pid"
  rc=$?
  server_pid=
  return $rc
}

# Processes still running from this test's scratch directory, by their
# command line (httpd, the server) or the folder they run in (pages and
# what they start), other than this shell.
leftovers() {
  local p
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = $$ ] && continue
    if grep -qsF "$scratch" "$p/cmdline" || [[ "$(readlink "$p/cwd")" = "$scratch"/* ]]; then
      echo "${p#/proc/}: $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
    fi
  done
}

# gone WORD: waits, 10 s at most, until none of this test's processes holds
# WORD in its command line; whether none does.
gone() {
  for _ in $(seq 100); do
    leftovers | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  ! leftovers | grep -qF -- "$1"
}

# until_grep PATTERN FILE: waits, 10 s at most, until FILE holds PATTERN.
until_grep() {
  for _ in $(seq 100); do
    grep -q -- "$1" "$2" && return 0
    sleep 0.1
  done
  grep -q -- "$1" "$2"
}

done_tests() {
  if [ $failures = 0 ]; then
    echo "all passed"
    exit 0
  fi
  echo "$failures failed"
  exit 1
}
