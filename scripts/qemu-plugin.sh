#!/usr/bin/env bash
# Builds the device benchmark's instruction-counting plugin for qemu-user
# (bench/qemu_count.c) against qemu-plugin.h from Debian's qemu source
# package of the installed qemu-user's version:
#   BUILD_DIR/qemu_count.so
# A later run reuses the header, and the plugin while its source, this
# script and the installed qemu are unchanged.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
out=$(build_dir_arg "$@") || exit
src=$here/../bench/qemu_count.c

version=$(dpkg-query -W -f='${source:Version}' qemu-user 2>/dev/null) || {
  echo "qemu-plugin: qemu-user is not installed" >&2
  exit 1
}
key="$(cat "${BASH_SOURCE[0]}" "$src" | sha256sum | cut -d' ' -f1) $version"
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$key" ] && [ -f "$out/qemu_count.so" ]; then
  exit 0
fi

header=$out/include/$version/qemu-plugin.h
if [ ! -f "$header" ]; then
  echo "qemu-plugin: fetching Debian's qemu source package $version (apt-get source) for qemu-plugin.h"
  add_deb_src qemu
  cache=$out/cache
  rm -rf "$cache"
  mkdir -p "$cache"
  # apt's download sandbox user must be able to write here.
  chmod 0777 "$cache"
  (cd "$cache" && apt-get source -q --download-only "qemu=$version" </dev/null) || {
    echo "qemu-plugin: the source package qemu $version, of the installed qemu-user, is not" \
      "in the package lists; update qemu-user (apt-get install qemu-user) and run again" >&2
    exit 1
  }
  # The header alone, from the upstream tarball; no Debian patch of the
  # version may change it.
  tar -C "$cache" -xf "$cache"/qemu_*.debian.tar.* debian/patches
  if grep -rlq 'qemu-plugin\.h' "$cache/debian/patches"; then
    echo "qemu-plugin: a Debian patch of qemu $version changes qemu-plugin.h" >&2
    exit 1
  fi
  tar -C "$cache" -xf "$cache"/qemu_*.orig.tar.* --wildcards '*/include/qemu/qemu-plugin.h'
  mkdir -p "$(dirname "$header")"
  mv "$cache"/qemu-*/include/qemu/qemu-plugin.h "$header"
  rm -rf "$cache"
fi
cc -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -I"$(dirname "$header")" \
  -o "$out/qemu_count.so" "$src"
echo "$key" >"$out/.stamp"
echo "qemu-plugin: built $out/qemu_count.so against qemu $version's qemu-plugin.h"
