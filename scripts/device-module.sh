#!/usr/bin/env bash
# scripts/device-module.sh PACKAGE...: builds the C part of each Lua module
# named by its Debian source or binary package (lua-cjson, luasocket or
# lua-socket, ...) for the device's Lua, from that source package: every
# module of its Lua 5.1 build rules, after its configure step where it has
# one, linked statically with the C libraries it needs, each built for the
# device from its own source package; and puts it where the device's
# interpreter looks by default (/usr/lib/mips-linux-gnu/lua/5.1 in the root
# that calllog-sim --device runs it in), so that require finds it there with
# no LUA_CPATH. Its Lua part, if it has one, comes from the Debian package of
# this machine of the same name, which is installed when missing: the
# device's interpreter reads /usr/share/lua/5.1 as this machine's does.
# What to build is read from the package's own build rules for Lua 5.1
# (debian/lua5.1*.dh-lua.conf), as make reads them. A package whose modules
# are not all built exits non-zero and names what is missing; one built
# whole before is built again only when this script or its version changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/lib.sh

if [ $# -eq 0 ]; then
  echo "usage: scripts/device-module.sh PACKAGE... (Debian source or binary packages, such as" \
    "lua-cjson or lua-socket)" >&2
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

# The C libraries that modules link against, built for the device from their
# own Debian source packages as static archives (-fPIC) into a prefix of
# this script's own: never into the cross root, whose lib and include are
# links into /usr/mips-linux-gnu. What a module names by pkg-config or -l
# maps to the source package that builds it; the C library's own (-lm, -ldl,
# -lrt, -lpthread) needs none.
deps=$sources/deps
prefix=$deps/root
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
declare -A library_source=([zlib]=zlib [z]=zlib [expat]=expat [crypt]=libxcrypt [libcrypt]=libxcrypt)
libc_libraries=" m dl rt pthread c "

# source_of NAME: the source package of a source or a binary package NAME,
# and the binary package for its Lua part; nothing when Debian has neither.
source_of() {
  local src binaries
  src=$(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Package: //p' | head -n1 || true)
  if [ -z "$src" ]; then
    add_deb_src "$1" >&2
    src=$(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Package: //p' | head -n1 || true)
  fi
  [ -n "$src" ] || return 0
  binaries=$(apt-cache showsrc "$src" | sed -n 's/^Binary: //p' | head -n1 | tr -d ',')
  local b binary=
  for b in $binaries; do
    [ "$b" = "$1" ] && binary=$b
  done
  if [ -z "$binary" ]; then
    for b in $binaries; do
      case $b in lua-*-dev | lua-*-doc) ;; lua-*) binary=${binary:-$b} ;; esac
    done
  fi
  echo "$src ${binary:-$src}"
}

# source_version SOURCE: the version of the source package that apt has.
source_version() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | head -n1
}

# fetch SOURCE DIR: the source package unpacked below DIR, at the version
# apt has; its folder.
fetch() {
  local src=$1 into=$2 version dir
  version=$(source_version "$src")
  dir=$(ls -d "$into/$src"-*/ 2>/dev/null | head -n1 || true)
  if [ -z "$dir" ] || [ ! -f "$dir/debian/changelog" ] ||
    [ "$(dpkg-parsechangelog -l "$dir/debian/changelog" -S Version)" != "$version" ]; then
    rm -rf "${into:?}/$src"-* "${into:?}/$src"_*
    mkdir -p "$into"
    # apt's download sandbox user must be able to write here.
    chmod 0777 "$into"
    if ! (cd "$into" && apt-get source -q "$src" </dev/null >/dev/null); then
      echo "device-module: cannot fetch Debian's source package $src (apt-get source $src)" >&2
      return 1
    fi
    dir=$(ls -d "$into/$src"-*/ | head -n1)
  fi
  echo "${dir%/}"
}

# build_library SOURCE: its static archive for the device in $prefix, built
# by the library's own build: an autoconf configure (made by autoreconf
# where the source has only configure.ac) for the device's triplet, or
# zlib's own configure, which takes the compiler from CC.
build_library() {
  local src=$1 dir top stamp
  stamp=$deps/$src.stamp
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(source_version "$src")" ] &&
    return 0
  echo "device-module: building $src for the device (static, for the modules that link it)"
  install_missing autoconf automake libtool pkg-config
  top=$(fetch "$src" "$deps") || return 1
  dir=$top
  [ -f "$dir/configure.ac" ] || [ -f "$dir/configure" ] || dir=$(dirname "$(ls "$top"/*/configure.ac | head -n1)")
  # The libraries' own installs take no blank in the prefix: they install
  # through a link of a blank-free name, and their pkg-config files then
  # name the prefix as the packages' folders reach it, ../deps/root.
  local link
  link=$(mktemp -d /tmp/device-module.XXXXXX) && ln -s "$prefix" "$link/root" || return 1
  mkdir -p "$prefix"
  (
    cd "$dir"
    # What the builds leave in TMPDIR goes with the link's folder.
    export TMPDIR=$link
    if [ -f configure ] && ! grep -q "Generated by GNU Autoconf" configure; then
      CC=${cross}gcc CFLAGS="-O2 -fPIC" ./configure --static --prefix="$link/root"
    else
      [ -f configure ] || autoreconf -fi
      ./configure --host="$triplet" --prefix="$link/root" --disable-shared --enable-static \
        --with-pic --without-docbook --without-examples --without-tests --disable-symvers \
        CC="${cross}gcc"
    fi
    make -j "$(nproc)"
    make install
    sed -i "s|$link/root|../deps/root|g" "$prefix"/lib/pkgconfig/*.pc
  ) >"$deps/$src.log" 2>&1 || {
    rm -rf "$link"
    echo "device-module: cannot build $src for the device (its log: ${deps#"$root"/}/$src.log)" >&2
    return 1
  }
  rm -rf "$link"
  source_version "$src" >"$stamp"
}

# conf_values DIR CONF: the keys a module's build needs, as make expands the
# package's dh-lua rules (continued lines, $(shell pkg-config ...) against
# the device's libraries, $(wildcard ...)), one KEY=VALUE a line.
conf_values() {
  # By its name in the package's folder: make's include takes a blank apart.
  # The makefile is a file of this script's own: one read from standard
  # input is left in /tmp when make fails.
  cat >"$sources/conf-values.mk" <<'EOF'
include debian/$(CONF)
$(foreach v,PKG_NAME LUA_MODNAME LUA_MODNAME_CPART CLIB_CFLAGS CLIB_LDFLAGS CLIB_OBJS,$(info $(v)=$(strip $($(v)))))
all: ;
EOF
  make -s --no-print-directory -C "$1" -f "$sources/conf-values.mk" CONF="${2##*/}"
}

# words TEXT: the words of a flag list as a shell reads them, quotes kept
# whole and taken off (-DAPI='__attribute__((...))'), nothing run.
words() {
  xargs -r printf '%s\n' <<<"$1"
}

# The libraries a package's rules name, by pkg-config or -l, that the C
# library does not hold: built first, or said missing at once.
build_libraries() {
  local dir=$1 name missing=()
  shift
  for name in $(grep -ho 'pkg-config[^)]*' "$@" | tr ' ' '\n' | grep -v '^-\|^pkg-config$' | sort -u) \
    $(grep -v '^[[:space:]]*#' "$@" | grep -oE -- '(^|[[:space:]=])-l[a-z0-9_+]+' | sed 's/^.*-l//' |
      sort -u); do
    case $libc_libraries in *" $name "*) continue ;; esac
    if [ -z "${library_source[$name]:-}" ]; then
      missing+=("$name")
    elif ! build_library "${library_source[$name]}"; then
      missing+=("$name (Debian's ${library_source[$name]})")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "device-module: ${dir##*/} needs C libraries that cannot be built for the device here:" \
      "${missing[*]}" >&2
    return 1
  fi
}

# The package's configure step, where its rules have one (lua-posix's makes
# config.h): run for the device.
configure_for_device() {
  local dir=$1
  grep -q '^[[:space:]]*\./configure' "$dir/debian/rules" 2>/dev/null || return 0
  [ -f "$dir/config.h" ] && return 0
  (cd "$dir" && ./configure --host="$triplet" --prefix=/usr CC="${cross}gcc" \
    CPPFLAGS=-I../deps/root/include LDFLAGS=-L../deps/root/lib LUA=lua5.1 \
    LUA_INCLUDE=-I../../target-lua/include) \
    >"$dir/device-configure.log" 2>&1 || {
    echo "device-module: ${dir##*/}: its configure step failed for the device" \
      "(${dir#"$root"/}/device-configure.log)" >&2
    return 1
  }
}

# build_module DIR CONF: one module of a package, by one of its dh-lua rules.
build_module() {
  local dir=$1 conf=$2 values name cflags=() ldflags=() objs=() o out
  values=$(conf_values "$dir" "$conf") || return 1
  value() { sed -n "s/^$1=//p" <<<"$values"; }
  [ -n "$(value CLIB_OBJS)" ] || return 2
  name=$(value LUA_MODNAME_CPART)
  [ -n "$name" ] || name=$(value LUA_MODNAME)
  [ -n "$name" ] || name=$(value PKG_NAME)
  mapfile -t cflags < <(words "$(value CLIB_CFLAGS)")
  mapfile -t ldflags < <(words "$(value CLIB_LDFLAGS)")
  for o in $(value CLIB_OBJS); do
    objs+=("${o%.lo}.c")
  done
  out=$modules/${name//.//}.so
  mkdir -p "$(dirname "$out")"
  # Their code, not ours: its warnings are not this build's to fix (-w).
  if ! (cd "$dir" && "${cross}gcc" -O2 -fPIC -shared -w -I"$lua_include" -I"$prefix/include" \
    "${cflags[@]}" -o "$out.tmp" "${objs[@]}" -L"$prefix/lib" "${ldflags[@]}") >&2; then
    rm -f "$out.tmp"
    echo "device-module: ${dir##*/}: $name did not build for the device" >&2
    return 1
  fi
  mv "$out.tmp" "$out"
  echo "$name"
}

build_one() {
  local package=$1 found src binary dir version stamp confs=() conf built=() failed=() name rc
  case $package in
    *[!a-z0-9.+-]* | '' | -*)
      echo "device-module: \"$package\" is no Debian package name" >&2
      return 1
      ;;
  esac
  found=$(source_of "$package")
  if [ -z "$found" ]; then
    echo "device-module: Debian has no source or binary package \"$package\" (apt-cache showsrc $package)" >&2
    return 1
  fi
  read -r src binary <<<"$found"
  version=$(source_version "$src")
  stamp="$sources/$src.stamp"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$self $version" ]; then
    echo "device-module: $package ($src $version): built already"
    return 0
  fi
  install_missing "$binary" 2>/dev/null ||
    echo "device-module: no Debian package \"$binary\" to install for its Lua part; skipped"
  dir=$(fetch "$src" "$sources") || return 1
  for conf in "$dir"/debian/lua5.1.dh-lua.conf "$dir"/debian/lua5.1.*.dh-lua.conf; do
    [ -f "$conf" ] && confs+=("$conf")
  done
  if [ ${#confs[@]} -eq 0 ]; then
    echo "device-module: $src has no build rules for Lua 5.1 (debian/lua5.1*.dh-lua.conf)" >&2
    return 1
  fi
  build_libraries "$dir" "${confs[@]}" || return 1
  configure_for_device "$dir" || return 1
  for conf in "${confs[@]}"; do
    rc=0
    name=$(build_module "$dir" "$conf") || rc=$?
    case $rc in
      0) built+=("$name") ;;
      2) ;; # a rule without a C part: its Lua comes from the Debian package
      *) failed+=("$(basename "$conf")") ;;
    esac
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "device-module: $src: not built for the device: ${failed[*]}; built: ${built[*]:-none}" >&2
    return 1
  fi
  if [ ${#built[@]} -eq 0 ]; then
    echo "device-module: $src has no C part to build (no CLIB_OBJS in its dh-lua rules):" \
      "its Lua modules come from this machine's Debian package as they are" >&2
    return 0
  fi
  echo "$self $version" >"$stamp"
  echo "device-module: $package ($src $version): require ${built[*]} on the device's Lua"
}

failures=0
for package in "$@"; do
  build_one "$package" || failures=$((failures + 1))
done
exit $((failures > 0))
