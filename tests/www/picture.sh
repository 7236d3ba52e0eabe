#!/usr/bin/env bash
# The README's picture still shows the page: the page's text now is the text
# that scripts/screenshot.sh kept beside the picture when it took it.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
. scripts/lib.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/picture.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export CALLLOG_SIM_STATE=$work/device.state
# shellcheck disable=SC2086 # the tool is a word list (an emulator before it)
picture_page_text $CALLLOG_SIM_TOOL >"$work/now.txt" || { echo "FAIL: cannot render the page"; exit 1; }
[ -s "$work/now.txt" ] || { echo "FAIL: the page has no text"; exit 1; }
if ! diff -u docs/calllist.txt "$work/now.txt" >"$work/diff"; then
  head -n 20 "$work/diff"
  echo "FAIL: the page no longer looks as docs/calllist.png shows it: run scripts/screenshot.sh"
  exit 1
fi
echo "1 passed, 0 failed"
