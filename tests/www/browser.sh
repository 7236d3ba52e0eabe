#!/usr/bin/env bash
# The example pages under calllog-sim serve, as a real browser renders them:
# rows, names from Latin-1 and UTF-8, missed calls, paging, the messages, and
# a call added while the server runs.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
command -v chromium-headless-shell >/dev/null || command -v chromium >/dev/null ||
  { echo "no chromium-headless-shell: skipped"; exit 77; }
command -v busybox >/dev/null || { echo "no busybox: skipped"; exit 77; }

# dom PATH: the page's DOM as the browser rendered it, into $scratch/dom.
dom() {
  headless_browser "$scratch/profile" --dump-dom "$url$1" >"$scratch/dom" \
    2>"$scratch/browser.err" || { cat "$scratch/browser.err" >&2; return 1; }
}
rows() { grep -o '<tr class="type[0-9]*"' "$scratch/dom" | wc -l; }
# first_cells: date|type|name|number of the first call row.
first_cells() {
  sed -nE 's/.*<tr class="type[0-9]*"><td>([^<]*)<\/td><td>([^<]*)<\/td><td>(<i>unknown<\/i>|[^<]*)<\/td><td>([^<]*)<\/td>.*/\1|\2|\3|\4/p' \
    "$scratch/dom" | head -n 1
}
next_link() { grep -o '<a rel="next" href="[^"]*"' "$scratch/dom" | sed 's/.*href="//; s/"$//'; }
# starts_with N: the first row is call N of what the script saw.
starts_with() {
  local want
  want=$(sed -n "${1}p" "$scratch/calls")
  [ -n "$want" ] && [ "$(first_cells | cut -d '|' -f 1,2,4)" = "$want" ]
}
no_replacement() { ! grep -q $'\xEF\xBF\xBD' "$scratch/dom"; }

# What a script sees, to hold the pages against: date|type|number of calls.
cat >"$scratch/calls.lua" <<'LUA'
require "libcallloglua"
local kinds = { "Incoming", "Missed", "Rejected", "Outgoing" }
for _, c in ipairs(callloglua.GetAll(7)) do
  print(c.date .. "|" .. kinds[c.call_type] .. "|" .. c.number)
end
LUA
sim load "$examples/small.device" >/dev/null
start_server "$examples/www"

# site_links: the line of links every page starts with.
site_links() {
  grep -q '<nav class="site"><a href="index.html">Device pages</a> <a href="calllist.lua">Call list</a> <a href="tam.lua">Answering machines</a></nav>' "$scratch/dom"
}
check "the index page" dom ""
check "the index links the pages" grep -q 'href="calllist.lua"' "$scratch/dom"
check "the index: the line of links" site_links

check "call list: rendered" dom calllist.lua
check "call list: one row per call, running calls left out: $(rows)" [ "$(rows)" = 8 ]
check "call list: a Latin-1 name" grep -q "<td>Jörg Weiß</td>" "$scratch/dom"
check "call list: a UTF-8 name" grep -q "<td>Praxis Dr. Müller</td>" "$scratch/dom"
check "call list: no replacement characters" no_replacement
check "call list: text escaped, not markup" \
  grep -qF '<td>Smith &amp; Sons &lt;Office&gt; "UK"</td>' "$scratch/dom"
check "call list: the missed call marked" grep -q '<tr class="type2"><td>[^<]*</td><td>Missed</td>' \
  "$scratch/dom"
check "call list: the rejected call marked" \
  grep -q '<tr class="type3"><td>[^<]*</td><td>Rejected</td>' "$scratch/dom"
check "call list: one page, no next link" [ -z "$(next_link)" ]

sim add-call --call_type 2 --number 0309998877 --name "Zoë Neumann" >/dev/null
check "after add-call: rendered" dom calllist.lua
check "after add-call: one more row" [ "$(rows)" = 9 ]
check "after add-call: the new call first, marked missed" \
  grep -q '^[^|]*|Missed|Zoë Neumann|0309998877$' <<<"$(first_cells)"

check "call list: the line of links" site_links
check "messages: rendered" dom tam.lua
check "messages: the line of links" site_links
check "messages: two machines' tables" [ "$(grep -o '<table class="messages">' "$scratch/dom" | wc -l)" = 2 ]
check "messages: three NEW marks" [ "$(grep -o '<tr class="new"><td>NEW</td>' "$scratch/dom" | wc -l)" = 3 ]
check "messages: a name from the phonebook, from UTF-8" \
  grep -q "<td>Ilse Krämer \[phonebook\]</td>" "$scratch/dom"
check "messages: a caller nobody knows" grep -q "<td>0157000111 (unknown caller)</td>" \
  "$scratch/dom"
check "messages: one machine" dom "tam.lua?tam=1"
check "messages: machine 1 alone" grep -q "<p>2 messages, 2 new</p>" "$scratch/dom"
check "a bad query: rendered" dom "calllist.lua?page=2x"
check "a bad query: refused" grep -q "page must be a number" "$scratch/dom"
# Queries, and the status the pages answer them with.
while read -r want query; do
  got=$(fetch "$query" | sed -n '1s/^HTTP\/1\.[01] \([0-9]*\).*/\1/p')
  check "$query: $got, want $want" [ "$got" = "$want" ]
done <<'EOF2'
200 calllist.lua?page=1
400 calllist.lua?page=-1
400 calllist.lua?page=1e3
400 calllist.lua?page=99999999999999999999
404 calllist.lua?page=0
404 calllist.lua?page=2
400 tam.lua?tam=x
200 tam.lua?tam=7
EOF2

# Every machine's table has the same columns at the same widths, also one
# without new messages: measured in the browser, the page in a frame.
sim add-message --tam 2 --new 0 --number 0301234567 >/dev/null
site=$scratch/site
mkdir -p "$site"
ln -s "$examples/www" "$site/www"
cat >"$site/measure.html" <<'HTML'
<!DOCTYPE html><html><body><pre id="out">not measured</pre>
<iframe id="f" src="www/tam.lua" style="width:1200px;height:800px"></iframe>
<script>
document.getElementById("f").onload = function () {
  var d = this.contentDocument, rows = [];
  d.querySelectorAll("table.messages tr:first-of-type").forEach(function (tr) {
    var w = [];
    tr.querySelectorAll("th").forEach(function (th) { w.push(Math.round(th.getBoundingClientRect().width)); });
    rows.push(w.join(" "));
  });
  document.getElementById("out").textContent = "widths: " + rows.join(" | ");
};
</script></body></html>
HTML
stop_server
start_server "$site"
headless_browser "$scratch/profile" --virtual-time-budget=10000 --dump-dom "${url}measure.html" \
  >"$scratch/dom" 2>"$scratch/browser.err"
widths=$(sed -n 's/.*<pre id="out">widths: \([^<]*\)<\/pre>.*/\1/p' "$scratch/dom")
even_tables() {
  local first=${widths%% | *} row
  [ -n "$first" ] && [ "$(awk -F' [|] ' '{ print NF }' <<<"$widths")" = 3 ] || return 1
  while IFS= read -r row; do [ "$row" = "$first" ] || return 1; done < <(sed 's/ | /\n/g' <<<"$widths")
}
echo "message tables, column widths: $widths"
check "messages: three machines' tables with the same column widths: $widths" even_tables
stop_server
start_server "$examples/www"

# A full ring: follow the next links from the first page to the last.
sim load "$examples/full-ring.device" >/dev/null
sim run "$scratch/calls.lua" >"$scratch/calls" || fail "the calls as a script sees them"
total=$(wc -l <"$scratch/calls")
page=calllist.lua n=0 seen=0 scripts=
while [ -n "$page" ] && [ $n -lt 30 ]; do
  n=$((n + 1))
  dom "$page" || { fail "page $n: not rendered"; break; }
  check "page $n: says so" grep -q "page $n of 17</p>" "$scratch/dom"
  check "page $n: starts with call $((seen + 1)), not $(first_cells)" starts_with $((seen + 1))
  check "page $n: no replacement characters" no_replacement
  grep -q "<td>山田太郎</td>" "$scratch/dom" && scripts+=" CJK"
  grep -q "<td>محمد علي</td>" "$scratch/dom" && scripts+=" Arabic"
  seen=$((seen + $(rows)))
  page=$(next_link)
done
check "full ring: 17 pages, $n followed" [ $n = 17 ]
check "full ring: every call once, $seen of $total" [ "$seen" = "$total" ] && [ "$total" = 340 ]
check "full ring: CJK and Arabic names:$scripts" grep -q "CJK.*Arabic\|Arabic.*CJK" <<<"$scripts"

done_tests
