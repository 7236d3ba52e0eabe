#!/usr/bin/env bash
# The device release build, made as a firmware team makes it: a staging tree
# that holds only libcalllog.so.1 (here the stand-in) under usr/lib and the
# target's Lua 5.1 headers under usr/include, no libc (the link takes the
# cross toolchain's own); a module-only, size-optimised cross build against
# it, configured, built and installed (--strip) into the staging tree exactly
# as the README shows, with no qemu on the PATH. Then, on what it installed:
# the ABI checks of every shipped module, no libgcc 64-bit helper (looked for
# in the unstripped module), no lazy-binding stub, the stripped size within
# its budgets (pages mapped, compressed size), and the script tests run with
# it under qemu. Last, two
# configurations with the staging tree as the toolchain's root: the library
# and the headers are found under it, and paths given inside it are taken as
# they stand.
#   device-release.sh MIPS_BUILD OUT
# MIPS_BUILD: the device test build, for the stand-ins, the target's Lua and
# qemu.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

# What the device pays for the module: pages of memory, and compressed flash
# in the firmware image. The file's own size moves in page steps of padding
# (a few bytes once compressed) and is reported, not budgeted.
page=4096
# Headers, dynamic tables, code, read-only data: 20,480 bytes. The fifth
# page is the speed's: the queries build each table sized and in the layout
# of a table grown field by field, a message table in one of two orders by
# whether it has a name, with the keys pushed once per query (the code
# came to 17,152 bytes, 768 over four pages); the device build then takes
# its table setters and text lengths in line (18,608 bytes).
first_pages_budget=5
data_pages_budget=1  # the writable segment's content from the file, in bytes: its relro
                     # part and its data may still lie on two pages
xz_budget=8192

if [ $# -ne 2 ]; then
  echo "usage: $0 MIPS_BUILD OUT" >&2
  exit 2
fi
mips=$(cd "$1" && pwd) || exit 1
mkdir -p "$2"
out=$(cd "$2" && pwd)
cached() { sed -n "s/^$1:[A-Z]*=//p" "$mips/CMakeCache.txt"; }
libcalllog=$mips/platform/lib/libcalllog.so.1
lua_include=$(cached LUA_INCLUDE_DIR)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

STAGING=$out/staging
rm -rf "$STAGING" "$out/report.txt"
mkdir -p "$STAGING/usr/lib" "$STAGING/usr/include"
cp "$libcalllog" "$STAGING/usr/lib/libcalllog.so.1" || exit 1
cp "$lua_include"/lua.h "$lua_include"/luaconf.h "$lua_include"/lualib.h \
  "$lua_include"/lauxlib.h "$STAGING/usr/include/" || exit 1
# Debian's luaconf.h takes its multiarch name from a header of its own.
if [ -f "$lua_include/lua5.1-deb-multiarch.h" ]; then
  cp "$lua_include/lua5.1-deb-multiarch.h" "$STAGING/usr/include/"
fi

# A PATH with what the build uses and without qemu.
tools=$out/tools
rm -rf "$tools"
mkdir -p "$tools"
for tool in cmake make sh mips-linux-gnu-gcc mips-linux-gnu-g++ mips-linux-gnu-ar \
  mips-linux-gnu-ranlib mips-linux-gnu-strip mips-linux-gnu-nm mips-linux-gnu-readelf \
  mips-linux-gnu-objdump mips-linux-gnu-gcc-ar mips-linux-gnu-gcc-ranlib; do
  path=$(command -v "$tool") && ln -s "$path" "$tools/$tool"
done

# The README's command lines, with its staging tree; the build tree is kept
# between runs.
build=$out/build
(
  export PATH=$tools
  set -ex
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCALLLOGLUA_TESTS=OFF \
    -DCALLLOG_LIBDIR="$STAGING/usr/lib" -DLUA_INCLUDE_DIR="$STAGING/usr/include"
  cmake --build "$build" -j
  cmake --install "$build" --strip --prefix "$STAGING/usr"
) || {
  echo "device-release: the staging-tree build failed"
  exit 1
}

# Which luaconf.h the module's objects were compiled with, from the
# compiler's dependency files: the staging tree's, never the checkout's
# test Lua (a firmware Lua may patch its number types there).
luaconf_of() {
  find "$1" -path '*callloglua_obj.dir*' -name '*.o.d' -exec cat {} + |
    tr ' \\' '\n\n' | grep 'luaconf\.h$' | sort -u
}
staging_headers() {
  local used
  used=$(luaconf_of "$1")
  [ "$used" = "$STAGING/usr/include/luaconf.h" ] ||
    fail "$2: the module was compiled with ${used:-no luaconf.h}, not the staging tree's"
}
staging_headers "$build" "the README's build"

module=$STAGING/usr/lib/lua/5.1/libcallloglua.so.1
unstripped=$build/module/libcallloglua.so.1
[ -f "$module" ] && [ -L "$STAGING/usr/lib/lua/5.1/libcallloglua.so" ] ||
  fail "the install holds no libcallloglua.so.1 and libcallloglua.so in usr/lib/lua/5.1"

echo "--- ABI of the installed module"
bash tests/check-elf.sh "$module" mips || fail "ABI checks"

# libgcc's 64-bit arithmetic and conversions: __udivdi3, __moddi3,
# __udivmoddi4, __fixdfdi, __floatundidf, __ashldi3, __muldi3 and the like.
helpers=$(mips-linux-gnu-nm "$unstripped" | awk '{ print $NF }' |
  grep -E '^__([a-z]+di[2-4]|(fix|fixuns)[sdt]fdi|float(un)?di[sdt]f)$' | tr '\n' ' ')
if [ -n "$helpers" ]; then
  fail "links libgcc 64-bit helpers: $helpers"
else
  echo "no libgcc 64-bit helper"
fi

# Bound at load (-z now), so no import needs a lazy-binding stub: an
# imported function with one has a value, the stub's address.
stubs=$(mips-linux-gnu-readelf -sW --dyn-syms "$module" |
  awk '$4 == "FUNC" && $7 == "UND" && $2 != "00000000" { print $8 }' | tr '\n' ' ')
if [ -n "$stubs" ]; then
  fail "imports with lazy-binding stubs: $stubs(cmake/bind-now.cmake lists them)"
else
  echo "no lazy-binding stub"
fi

bytes=$(stat -c %s "$module")
read -r text data bss _ < <(mips-linux-gnu-size "$module" | tail -n1)
xz_bytes=$(xz -9 -c "$module" | wc -c)
# The LOAD segments: the first (read-only and code), then the writable one;
# pages spanned by each, and by the writable one's file content and its bss.
span() { # span ADDRESS BYTES: the pages they touch
  [ "$2" -eq 0 ] && echo 0 && return
  echo $((($1 + $2 - 1) / page - $1 / page + 1))
}
loads=0
while read -r kind _ vaddr _ filesz memsz _; do
  [ "$kind" = LOAD ] || continue
  loads=$((loads + 1))
  if [ $loads = 1 ]; then
    first_size=$((memsz)) first_pages=$(span $((vaddr)) $((memsz)))
  else
    data_file=$((filesz)) data_pages=$(span $((vaddr)) $((filesz)))
    bss_bytes=$((memsz - filesz))
    bss_pages=$(($(span $((vaddr)) $((memsz))) - data_pages))
  fi
done < <(mips-linux-gnu-readelf -lW "$module")
[ $loads = 2 ] || fail "$loads LOAD segments, not a read-only one and a writable one"
{
  printf 'module: %s\n' "$module"
  printf 'pages (%d bytes): first segment %d bytes in %d (budget %d), writable segment %d bytes of file content (budget %d page) over %d, bss %d bytes in %d more; %d in all\n' \
    "$page" "$first_size" "$first_pages" "$first_pages_budget" "$data_file" \
    "$data_pages_budget" "$data_pages" "$bss_bytes" "$bss_pages" $((first_pages + data_pages + bss_pages))
  printf 'size: %s bytes stripped (not budgeted), xz -9 %s bytes (budget %s), text %s, data %s, bss %s\n' \
    "$bytes" "$xz_bytes" "$xz_budget" "$text" "$data" "$bss"
  printf 'room left: first segment %d bytes, writable segment %d bytes, xz -9 %d bytes\n' \
    $((first_pages_budget * page - first_size)) $((data_pages_budget * page - data_file)) \
    $((xz_budget - xz_bytes))
} | tee "$out/report.txt"
[ "$first_pages" -le "$first_pages_budget" ] ||
  fail "the first segment takes $first_pages pages, over the budget of $first_pages_budget"
[ "$data_file" -le $((data_pages_budget * page)) ] ||
  fail "the writable segment's file content is $data_file bytes, over the budget of $data_pages_budget page"
[ "$xz_bytes" -le "$xz_budget" ] || fail "xz -9 gives $xz_bytes bytes, over the budget of $xz_budget"

# What scripts see, through the installed module.
echo "--- script tests with the installed module (qemu)"
for script in startup calllist tam int_args; do
  if env LD_LIBRARY_PATH="$mips/platform/lib:$mips/platform/phonebook" \
    CALLLOG_SIM_STATE="$out/state.bin" \
    LUA_CPATH="$STAGING/usr/lib/lua/5.1/?.so;$mips/platform/lua/?.so" \
    LUA_PATH="$PWD/tests/lua/?.lua;;" CALLLOGLUA_TEST_PHONEBOOK=normal TZ=UTC \
    sh tests/isolate.sh "$(cached CALLLOGLUA_QEMU)" -L "$(cached CALLLOGLUA_TARGET_SYSROOT)" \
    "$(cached LUA_INTERPRETER)" "tests/lua/$script.lua" >"$out/$script.log" 2>&1; then
    echo "$script.lua: $(tail -n1 "$out/$script.log")"
  else
    cat "$out/$script.log"
    fail "$script.lua with the installed module"
  fi
done

# The staging tree as the root: found under it, or given inside it; in a
# checkout whose test command has built its own target Lua (build/target-lua),
# which a build without tests never takes.
for given in no yes; do
  dir=$out/root-$given
  rm -rf "$dir"
  args=(-DCALLLOGLUA_CROSS_ROOT="$STAGING")
  if [ $given = yes ]; then
    args+=(-DCALLLOG_DIR="$STAGING/usr" -DLUA_INCLUDE_DIR="$STAGING/usr/include")
  fi
  if ! PATH=$tools cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCALLLOGLUA_TESTS=OFF "${args[@]}" >"$dir.log" 2>&1; then
    cat "$dir.log"
    fail "configure with the staging tree as root (paths given: $given)"
    continue
  fi
  lib=$(sed -n 's/^CALLLOG_LIBRARY:FILEPATH=//p' "$dir/CMakeCache.txt")
  inc=$(sed -n 's/^LUA_INCLUDE_DIR:PATH=//p' "$dir/CMakeCache.txt")
  [ "$lib" = "$STAGING/usr/lib/libcalllog.so.1" ] ||
    fail "root $STAGING, paths given: $given: libcalllog is '$lib'"
  [ "$inc" = "$STAGING/usr/include" ] ||
    fail "root $STAGING, paths given: $given: Lua headers are '$inc'"
  if [ $given = no ]; then
    [ -f build/target-lua/include/luaconf.h ] || fail "no build/target-lua here to be avoided"
    PATH=$tools cmake --build "$dir" -j --target callloglua >>"$dir.log" 2>&1 ||
      fail "build with the staging tree as root"
    staging_headers "$dir" "root $STAGING"
  fi
  echo "root = staging tree, paths given: $given: $lib, $inc"
done

if [ $failures -gt 0 ]; then
  echo "device-release: $failures problem(s)"
  exit 1
fi
echo "device-release: ok"
