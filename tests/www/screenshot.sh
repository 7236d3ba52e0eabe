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
# Without --height, the whole page, as high as it is: five calls, and the
# same page with 300 is far higher.
sim screenshot "$scratch/my pages/mine.lua" "$out" --width 640 >"$scratch/said" 2>"$scratch/err"
check "screenshot: $(cat "$scratch/err")" [ $? = 0 ]
size=$(png_size "$out")
check "a PNG 640 pixels wide, as high as the page: $size" \
  [ "${size% *}" = 640 ] && [ "${size#* }" -gt 150 ] && [ "${size#* }" -lt 800 ]
check "it says what it wrote: $(cat "$scratch/said")" \
  grep -q "^wrote $out (.*, 640 pixels wide, ${size#* } high)$" "$scratch/said"
sed 's/GetFirstN(5, 7)/GetFirstN(300, 7)/' "$scratch/my pages/mine.lua" >"$scratch/my pages/long.lua"
sim screenshot "$scratch/my pages/long.lua" "$scratch/long.png" --width 640 >/dev/null 2>&1
long=$(png_size "$scratch/long.png")
check "a page of 300 calls: whole ($long)" [ "${long#* }" -gt 5000 ] && [ "${long#* }" -lt 16384 ]
# With --height, that high.
sim screenshot "$scratch/my pages/mine.lua" "$scratch/tall.png" --width 640 --height=1800 \
  >"$scratch/said" 2>"$scratch/err"
check "screenshot --height: $(cat "$scratch/err")" [ $? = 0 ]
check "a PNG 640 by 1800 pixels: $(png_size "$scratch/tall.png")" \
  [ "$(png_size "$scratch/tall.png")" = "640 1800" ]
# Taller than the most a picture takes: its top, and a word.
printf '%s\n' 'io.write("Content-Type: text/html\r\n\r\n<div style=\"height:20000px\">x</div>")' \
  >"$scratch/my pages/huge.lua"
sim screenshot "$scratch/my pages/huge.lua" "$scratch/huge.png" >/dev/null 2>"$scratch/err"
check "a page over 16384 pixels: exit 0" [ $? = 0 ]
check "a page over 16384 pixels: its top" [ "$(png_size "$scratch/huge.png")" = "1000 16384" ]
check "a page over 16384 pixels: said" grep -q "the picture holds its top 16384" "$scratch/err"
# A page that is not there, or that fails: the picture, and exit 1.
echo 'error("broken")' >"$scratch/my pages/broken.lua"
for page in nothere:404 broken:500; do
  sim screenshot "$scratch/my pages/${page%:*}.lua" "$scratch/${page%:*}.png" >/dev/null 2>"$scratch/err"
  check "${page%:*}.lua: exit 1" [ $? = 1 ]
  check "${page%:*}.lua: its picture" [ -n "$(png_size "$scratch/${page%:*}.png")" ]
  check "${page%:*}.lua: says ${page#*:}" grep -q "answered ${page#*:}, not 200" "$scratch/err"
done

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
  case $f in 'my pages' | shot.png | long.png | tall.png | huge.png | nothere.png | broken.png | taken.png | err | said) ;; *) [ -e "$f" ] && echo "$f" ;; esac
done)
check "files left behind: $left" [ -z "$left" ]
check "processes left behind" [ -z "$(pgrep -f "serve $scratch/my pages" || true)" ]

[ $failures -eq 0 ] && echo "1 passed, 0 failed"
exit $((failures > 0))
