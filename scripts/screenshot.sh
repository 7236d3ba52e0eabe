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
trap 'rm -rf "$work"' EXIT

export CALLLOG_SIM_STATE=$work/device.state TZ=UTC
"$tool" load examples/full-ring.device
# The picture is this script's own file: made anew.
rm -f docs/calllist.png
"$tool" screenshot examples/www/calllist.lua docs/calllist.png --width 1000 --height 800
picture_page_text "$tool" >docs/calllist.txt
echo "wrote docs/calllist.png and docs/calllist.txt"
