#!/usr/bin/env bash
# calllog-sim screenshot: a picture of a page of one's own, as headless
# Chromium shows it against the device; an existing file is left alone, a
# missing browser is said, and nothing is left running or lying about.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
command -v chromium-headless-shell >/dev/null || command -v chromium >/dev/null ||
  { echo "no chromium-headless-shell: skipped"; exit 77; }
command -v busybox >/dev/null || { echo "no busybox: skipped"; exit 77; }

# png_size FILE: "WIDTH HEIGHT" as a PNG's header gives them, or nothing.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
  od -An -tu1 -j16 -N8 "$1" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

sim load "$examples/full-ring.device" >/dev/null || fail "load"
# A page of one's own, in a folder without the library: serve finds it.
mkdir -p "$scratch/my pages"
cat >"$scratch/my pages/mine.lua" <<'PAGE'
local views = require "callviews"
require "libcallloglua"
views.reply("200 OK", "Mine", { views.call_table(callloglua.GetFirstN(5, 7)) }, true)
PAGE
out=$scratch/shot.png
sim screenshot "$scratch/my pages/mine.lua" "$out" --width 640 >"$scratch/said" 2>"$scratch/err"
check "screenshot: $(cat "$scratch/err")" [ $? = 0 ]
check "a PNG 640 by 512 pixels: $(png_size "$out")" [ "$(png_size "$out")" = "640 512" ]
check "it says what it wrote: $(cat "$scratch/said")" \
  grep -q "^wrote $out (.*, 640 pixels wide, 512 high)$" "$scratch/said"
# A page longer than the window, whole with --height.
sim screenshot "$scratch/my pages/mine.lua" "$scratch/tall.png" --width 640 --height=1800 \
  >"$scratch/said" 2>"$scratch/err"
check "screenshot --height: $(cat "$scratch/err")" [ $? = 0 ]
check "a PNG 640 by 1800 pixels: $(png_size "$scratch/tall.png")" \
  [ "$(png_size "$scratch/tall.png")" = "640 1800" ]

# An existing file is left as it was.
echo mine >"$scratch/taken.png"
sim screenshot "$scratch/my pages/mine.lua" "$scratch/taken.png" 2>"$scratch/err"
check "an existing OUT is refused (exit 1)" [ $? = 1 ]
check "and left as it was" [ "$(cat "$scratch/taken.png")" = mine ]
check "with a word: $(cat "$scratch/err")" grep -q "exists: it is left as it is" "$scratch/err"

# Without a browser on PATH: said, with how to get it.
PATH=/nonexistent:/usr/sbin:/sbin sim screenshot "$scratch/my pages/mine.lua" "$scratch/no.png" \
  2>"$scratch/err"
check "no browser: exit 1" [ $? = 1 ]
check "no browser: $(cat "$scratch/err")" grep -q "apt-get install chromium-headless-shell" "$scratch/err"
check "no picture without a browser" [ ! -e "$scratch/no.png" ]

# Nothing of the server or the browser is left.
left=$(cd "$scratch" && for f in * .[!.]*; do
  case $f in 'my pages' | shot.png | tall.png | taken.png | err | said) ;; *) [ -e "$f" ] && echo "$f" ;; esac
done)
check "files left behind: $left" [ -z "$left" ]
check "processes left behind" [ -z "$(pgrep -f "serve $scratch/my pages" || true)" ]

[ $failures -eq 0 ] && echo "1 passed, 0 failed"
exit $((failures > 0))
