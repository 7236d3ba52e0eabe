#!/usr/bin/env bash
# Checks the shipped module's ELF surface: what the device's loader and Lua see.
#   check-elf.sh MODULE TARGET
# It exports exactly the names of the linker's version script
# (src/module/exports.map). READELF, NM and FILE override the tools; by
# default TARGET mips uses the mips-linux-gnu binutils where present (the
# generic ones read any ELF too).
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 MODULE TARGET" >&2
  exit 2
fi
module=$1
target=$2

map=$(dirname "${BASH_SOURCE[0]}")/../src/module/exports.map
mapfile -t exports < <(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map")
[ ${#exports[@]} -gt 0 ] || { echo "FAIL: no names in $map"; exit 1; }
needed_want="libc.so.6 libcalllog.so.1"

tool() {
  local prefix=""
  case $target in
    mips) prefix=mips-linux-gnu- ;;
  esac
  if [ -n "$prefix" ] && command -v "$prefix$1" >/dev/null 2>&1; then
    echo "$prefix$1"
  else
    echo "$1"
  fi
}
READELF=${READELF:-$(tool readelf)}
NM=${NM:-$(tool nm)}
FILE=${FILE:-file}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if [ ! -f "$module" ]; then
  echo "FAIL: no module at $module"
  exit 1
fi
echo "module: $module ($target; $READELF, $NM)"

kind=$("$FILE" -bL "$module")
echo "file: $kind"
case $target in
  mips) [[ $kind =~ ^ELF\ 32-bit\ MSB\ .*MIPS ]] || fail "not a 32-bit big-endian MIPS ELF" ;;
  *) [[ $kind =~ ^ELF\ .*shared\ object ]] || fail "not an ELF shared object" ;;
esac

dynamic=$("$READELF" -dW "$module") || fail "$READELF -d failed"
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p' <<<"$dynamic")
[ "$soname" = "libcallloglua.so.1" ] || fail "soname is '$soname', not libcallloglua.so.1"
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
needed=${needed% }
[ "$needed" = "$needed_want" ] || fail "NEEDED is '$needed', not '$needed_want'"
# Stays loaded once loaded: what it attached and exports outlives every Lua state.
grep -Eq '\(FLAGS_1\).*NODELETE' <<<"$dynamic" || fail "not marked NODELETE (-z nodelete)"
# Relocations all done at load, then the relocated tables made read-only.
grep -Eq '\(FLAGS\).*BIND_NOW' <<<"$dynamic" || fail "not bound at load (-z now)"
grep -Eq '\(TEXTREL\)' <<<"$dynamic" && fail "has text relocations"
"$READELF" -lW "$module" | grep -q GNU_RELRO || fail "no read-only-after-relocation segment (-z relro)"
if grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
  fail "has $(grep -Eo '\((RPATH|RUNPATH)\).*' <<<"$dynamic")"
fi

# Exported names, without symbol versions.
defined=$("$NM" -D --defined-only "$module" | awk '{ n = $NF; sub(/@.*/, "", n); print n }' | sort -u)
# grep -q in a pipe may end before printf is done, which pipefail would
# take for a failure: the list is a string.
export_list=$(printf '%s\n' "${exports[@]}")
for name in $defined; do
  grep -qx -- "$name" <<<"$export_list" || fail "exports unexpected '$name'"
done
missing=()
for name in "${exports[@]}"; do
  grep -qx -- "$name" <<<"$defined" || missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] || fail "does not export: ${missing[*]}"
echo "exports: the ${#exports[@]} names of ${map##*/}"

# Imported names: the Lua API, the call-log library and libc (versioned
# GLIBC_*); linked without start files, it references none of their hooks.
while read -r sym; do
  name=${sym%%@*}
  version=${sym#"$name"}
  case $name in
    _Z* | __gxx_* | _Unwind_* | __cxa_*) fail "imports C++ runtime '$sym'"; continue ;;
    lua_* | luaL_* | call_log_* | tam_*) continue ;;
  esac
  [[ $version == @GLIBC_* ]] && continue
  fail "imports '$sym', neither Lua API, call log nor libc"
done < <("$NM" -D --undefined-only "$module" | awk '{ print $NF }')

if [ $failures -gt 0 ]; then
  echo "module_elf: $failures problem(s)"
  exit 1
fi
echo "module_elf: ok"
