#!/usr/bin/env bash
# Renders the call-list page of examples/www for the sample device
# examples/full-ring.device, as calllog-sim serve shows it in a browser, into
# docs/calllist.png (the picture in the README), and writes the page's text
# beside it into docs/calllist.txt, which the test command compares with the
# page as it is now. Installs what it needs and builds in a tree of its own
# (build/screenshot-build); run it again after a change to the page.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# The names on the page are in many scripts: DejaVu has most, WenQuanYi the
# Chinese, Japanese and Korean ones.
install_missing cmake make g++ pkg-config lua5.1 liblua5.1-0-dev util-linux busybox \
  chromium-headless-shell fonts-dejavu-core fonts-wqy-zenhei

build=build/screenshot-build
build_sim_tree "$build"
tool=$build/platform/tools/calllog-sim

work=$(mktemp -d "${TMPDIR:-/tmp}/calllog-screenshot.XXXXXX")
server=
stop() {
  if [ -n "$server" ]; then kill -INT "$server" 2>/dev/null && wait "$server" || true; fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

export CALLLOG_SIM_STATE=$work/device.state TZ=UTC
unset PHONEBOOK_SIM_FILE
"$tool" load examples/full-ring.device
"$tool" serve examples/www --port 0 >"$work/serve.out" &
server=$!
url=
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$work/serve.out" || true)
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { echo "screenshot: calllog-sim serve did not start" >&2; exit 1; }

headless_browser "$work/profile" --hide-scrollbars --window-size=1000,800 \
  --screenshot="$PWD/docs/calllist.png" "${url}calllist.lua" 2>"$work/browser.err" || {
  cat "$work/browser.err" >&2
  exit 1
}
picture_page_text "$tool" >docs/calllist.txt
echo "wrote docs/calllist.png and docs/calllist.txt"
