#!/usr/bin/env bash
# The simulated device on a full filesystem: a clear error naming the file,
# exit status 1, and the earlier device intact. Runs itself again in a mount
# namespace of its own with small tmpfs folders; 77 where that is not allowed.
set -uo pipefail
if [ "${1:-}" != inside ]; then
  if [ "$(id -u)" = 0 ]; then
    unshare --mount --propagation private -- true 2>/dev/null || exit 77
    exec unshare --mount --propagation private -- bash "$0" inside
  fi
  unshare --map-root-user --mount -- true 2>/dev/null || exit 77
  exec unshare --map-root-user --mount -- bash "$0" inside
fi
tool=$CALLLOG_SIM_TOOL
examples=$CALLLOG_SIM_EXAMPLES
work=$CALLLOG_SIM_STATE.full-disk
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
mkdir -p "$work/tiny" "$work/small"
mount -t tmpfs -o size=256k tmpfs "$work/tiny" || exit 77
mount -t tmpfs -o size=4m tmpfs "$work/small" || exit 77

# expect_full WHAT FILE COMMAND...: status 1, and a message naming FILE.
expect_full() {
  local what=$1 file=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ $rc -eq 1 ] || fail "$what: exit status $rc, not 1"
  grep -q "No space left on device" "$work/err" || fail "$what: no 'No space left on device' in: $(cat "$work/err")"
  grep -qF "$file" "$work/err" || fail "$what: the message does not name $file"
}

# No room for the state file at all.
export CALLLOG_SIM_STATE=$work/tiny/device.state
expect_full "load" "$CALLLOG_SIM_STATE" $tool load "$examples/small.device"
expect_full "add-call" "$CALLLOG_SIM_STATE" $tool add-call --call_type 1
printf 'require "libcallloglua"\nprint(callloglua.GetNumCalls(7))\n' >"$work/count.lua"
expect_full "run" "$CALLLOG_SIM_STATE" $tool run "$work/count.lua"
[ -s "$CALLLOG_SIM_STATE" ] && fail "a state file of $(stat -c %s "$CALLLOG_SIM_STATE") bytes was left"

# A device made while there was room, then the disk filled up. One load
# makes it in a new file, so its phonebook (8 KB) starts right after the
# record: a change to the book must go after it, and the file must grow by
# more than a page of slack to take a book of that size or larger.
long=$(head -c 1000 /dev/zero | tr '\0' x)
book() { # book FILE N: small.device with N more contacts of 1000 characters
  { cat "$examples/small.device"; printf '\n[phonebook 0]\n'
    for i in $(seq "$2"); do printf '0309%04d = %s\n' "$i" "$long"; done; } >"$1"
}
book "$work/eight.device" 8
book "$work/big-book.device" 40
export CALLLOG_SIM_STATE=$work/small/device.state
$tool load "$work/eight.device" >/dev/null || fail "load with room to spare"
dd if=/dev/zero of="$work/small/filler" bs=4k 2>/dev/null
$tool add-call --call_type 1 --id 99 >/dev/null || fail "add-call into the space the device holds"
$tool show >"$work/before"
expect_full "load on a full disk" "$CALLLOG_SIM_STATE" $tool load "$work/big-book.device"
expect_full "add-contact on a full disk" "$CALLLOG_SIM_STATE" \
  $tool add-contact --number 9 --name "$long"
$tool show >"$work/after"
cmp -s "$work/before" "$work/after" || fail "the device changed after changes that failed"
[ "$($tool run "$work/count.lua")" = 9 ] || fail "the script does not see the earlier device"
[ "$(ls "$work/small")" = "$(printf 'device.state\nfiller')" ] ||
  fail "files were left: $(ls "$work/small")"
# An empty device needs no room beyond the file's own.
$tool reset >/dev/null || fail "reset on a full disk"

umount "$work/tiny" "$work/small"
rm -rf "$work"
[ $failures -eq 0 ] && echo "full disk: clear errors, earlier device intact"
exit $((failures > 0))
