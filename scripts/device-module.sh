#!/usr/bin/env bash
# scripts/device-module.sh PACKAGE...: builds the C part of each Lua module
# named by its Debian source package (lua-cjson, lua-filesystem, ...) for
# the device's Lua, from that source package, and puts it where the device's
# interpreter looks by default (/usr/lib/mips-linux-gnu/lua/5.1 in the root
# that calllog-sim --device runs it in), so that require finds it there with
# no LUA_CPATH. Its Lua part, if it has one, comes from the Debian package of
# this machine of the same name, which is installed when missing: the
# device's interpreter reads /usr/share/lua/5.1 as this machine's does.
# What to build is read from the package's own build rules for Lua 5.1
# (debian/lua5.1.dh-lua.conf). A package built before is built again only
# when this script or the package's version changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/lib.sh

if [ $# -eq 0 ]; then
  echo "usage: scripts/device-module.sh PACKAGE... (Debian source packages, such as lua-cjson)" >&2
  exit 2
fi
buildable_here device-module || exit 1
cross=${CROSS_PREFIX:-mips-linux-gnu-}
triplet=${cross%-}
lua_include=$root/build/target-lua/include
modules=$root/build/target-sysroot/usr/lib/$triplet/lua/5.1
sources=$root/build/device-modules
if [ ! -f "$lua_include/lua.h" ] || [ ! -d "$root/build/target-sysroot" ]; then
  echo "device-module: the device's Lua is not built yet: run scripts/device-kit.sh first" >&2
  exit 1
fi
mkdir -p "$modules" "$sources"
self=$(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)

# conf_value FILE KEY: a key's value as dh-lua's file gives it.
conf_value() {
  sed -n "s/^$2[[:space:]]*=[[:space:]]*//p" "$1" | tail -n1 | sed 's/[[:space:]]*$//'
}

build_one() {
  local package=$1 dir conf version stamp name cflags objs out
  case $package in
    *[!a-z0-9.+-]* | '' | -*)
      echo "device-module: \"$package\" is no Debian source package name" >&2
      return 1
      ;;
  esac
  version=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n1 || true)
  if [ -z "$version" ]; then
    add_deb_src "$package"
    version=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n1 || true)
  fi
  if [ -z "$version" ]; then
    echo "device-module: Debian has no source package \"$package\" (apt-cache showsrc $package)" >&2
    return 1
  fi
  stamp="$sources/$package.stamp"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$self $version" ]; then
    echo "device-module: $package $version: built already"
    return 0
  fi
  install_missing "$package" 2>/dev/null ||
    echo "device-module: no Debian package \"$package\" to install for its Lua part; skipped"
  dir=$(ls -d "$sources/$package"-*/ 2>/dev/null | head -n1 || true)
  if [ -z "$dir" ] || [ ! -f "$dir/debian/changelog" ] ||
    [ "$(dpkg-parsechangelog -l "$dir/debian/changelog" -S Version)" != "$version" ]; then
    rm -rf "${sources:?}/$package"-* "${sources:?}/$package"_*
    # apt's download sandbox user must be able to write here.
    chmod 0777 "$sources"
    (cd "$sources" && apt-get source -q "$package" </dev/null >/dev/null)
    dir=$(ls -d "$sources/$package"-*/ | head -n1)
  fi
  dir=${dir%/}
  conf=$dir/debian/lua5.1.dh-lua.conf
  [ -f "$conf" ] || conf=$(ls "$dir"/debian/*.dh-lua.conf 2>/dev/null | head -n1 || true)
  if [ -z "$conf" ] || [ -z "$(conf_value "$conf" CLIB_OBJS)" ]; then
    echo "device-module: $package has no C part to build (no CLIB_OBJS in its dh-lua rules):" \
      "its Lua modules come from this machine's Debian package as they are" >&2
    return 0
  fi
  name=$(conf_value "$conf" LUA_MODNAME_CPART)
  [ -n "$name" ] || name=$(conf_value "$conf" LUA_MODNAME)
  [ -n "$name" ] || name=$(conf_value "$conf" PKG_NAME)
  read -r -a cflags <<<"$(conf_value "$conf" CLIB_CFLAGS)"
  objs=()
  for o in $(conf_value "$conf" CLIB_OBJS); do
    objs+=("${o%.lo}.c")
  done
  out=$modules/${name//.//}.so
  mkdir -p "$(dirname "$out")"
  # Their code, not ours: its warnings are not this build's to fix (-w).
  (cd "$dir" && "${cross}gcc" -O2 -fPIC -shared -w -I"$lua_include" "${cflags[@]}" \
    -o "$out.tmp" "${objs[@]}")
  mv "$out.tmp" "$out"
  echo "$self $version" >"$stamp"
  echo "device-module: $package $version: require \"$name\" on the device's Lua (${out#"$root"/})"
}

for package in "$@"; do
  build_one "$package"
done
