#!/usr/bin/env bash
# Builds Lua 5.1 for the device (32-bit big-endian MIPS) from Debian's own
# lua5.1 source package, with Debian's patches applied:
#   BUILD_DIR/bin/lua        interpreter, exports the Lua API (-Wl,-E) so that
#                            C modules loaded with dlopen() resolve against it
#   BUILD_DIR/lib/liblua.a   static library, for native tests
#   BUILD_DIR/include/       lua.h luaconf.h lualib.h lauxlib.h lua.hpp
# A later run reuses the result while this script is unchanged.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
out=$(build_dir_arg "$@") || exit
cross=${CROSS_PREFIX:-mips-linux-gnu-}
cflags="-O2 -g -DLUA_USE_POSIX -DLUA_USE_DLOPEN"
key="$(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1) ${cross} ${cflags}"

if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$key" ] &&
   [ -x "$out/bin/lua" ] && [ -f "$out/lib/liblua.a" ] && [ -f "$out/include/lua.h" ]; then
  echo "target-lua: reusing $out"
  exit 0
fi

cache="$out/cache"
srcdir=$(ls -d "$cache"/lua5.1-*/ 2>/dev/null | head -n1 || true)
if [ -z "$srcdir" ] || [ ! -f "$srcdir/src/lua.c" ]; then
  echo "target-lua: fetching Debian's lua5.1 source package (apt-get source) into $cache"
  add_deb_src lua5.1
  rm -rf "$cache"
  mkdir -p "$cache"
  # apt's download sandbox user must be able to write here.
  chmod 0777 "$cache"
  (cd "$cache" && apt-get source -q lua5.1 </dev/null)
  srcdir=$(ls -d "$cache"/lua5.1-*/ | head -n1)
fi
srcdir=${srcdir%/}
echo "target-lua: building $(basename "$srcdir") with ${cross}gcc"

obj="$out/obj"
rm -rf "${out:?}/obj" "${out:?}/bin" "${out:?}/lib" "${out:?}/include" "${out:?}/.stamp"
mkdir -p "$obj" "$out/bin" "$out/lib" "$out/include"

# As Debian's rules do before building: luaconf.h takes the multiarch triplet
# from this header for its module search path.
multiarch=${cross%-}
printf '#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH "%s"\n#endif\n' \
  "$multiarch" >"$srcdir/src/lua5.1-deb-multiarch.h"

# The library is every source but the two programs (and luac's printer).
lib_sources=()
for f in "$srcdir"/src/*.c; do
  case $(basename "$f") in
    lua.c | luac.c | print.c) ;;
    *) lib_sources+=("$f") ;;
  esac
done
# shellcheck disable=SC2016 # expanded by the inner sh
printf '%s\n' "${lib_sources[@]}" "$srcdir/src/lua.c" |
  xargs -P "$(nproc)" -I{} sh -c '"$0"gcc $1 -c "$2" -o "$3/$(basename "$2" .c).o"' \
    "$cross" "$cflags" {} "$obj"

lib_objs=()
for f in "${lib_sources[@]}"; do
  lib_objs+=("$obj/$(basename "$f" .c).o")
done
"${cross}ar" rcs "$out/lib/liblua.a" "${lib_objs[@]}"
"${cross}gcc" -o "$out/bin/lua" "$obj/lua.o" "$out/lib/liblua.a" -Wl,-E -ldl -lm

for h in lua.h luaconf.h lualib.h lauxlib.h lua5.1-deb-multiarch.h; do
  cp "$srcdir/src/$h" "$out/include/"
done
for h in "$srcdir/src/lua.hpp" "$srcdir/etc/lua.hpp"; do
  if [ -f "$h" ]; then
    cp "$h" "$out/include/"
    break
  fi
done

echo "$key" >"$out/.stamp"
echo "target-lua: done: $out/bin/lua, $out/lib/liblua.a, $out/include"
