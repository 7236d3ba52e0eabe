#!/usr/bin/env bash
# Lays out the root that qemu-user runs target programs in (qemu -L):
# Debian's mips-linux-gnu cross libraries, plus the one gconv module that the
# module's iconv use needs, which the device's libc has and Debian's cross
# libc does not ship. The module sits where the target's libc looks by
# default, so no GCONV_PATH is set: that would also reach the host programs
# a test starts (the guest's children run natively) and break their iconv.
#   BUILD_DIR/{bin,include,lib}                 -> /usr/mips-linux-gnu/...
#   BUILD_DIR/usr/lib/mips-linux-gnu/gconv/     gconv-modules, ISO8859-1.so
# A later run reuses the result while the script and the source are unchanged.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
out=$(build_dir_arg "$@") || exit
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
triplet=mips-linux-gnu
cross_root=/usr/$triplet
src=$here/gconv/iso8859-1.c
gconv=$out/usr/lib/$triplet/gconv
key="$(cat "${BASH_SOURCE[0]}" "$src" | sha256sum | cut -d' ' -f1)"

if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$key" ] &&
   [ -f "$gconv/ISO8859-1.so" ] && [ -e "$out/lib/ld.so.1" ]; then
  echo "target-sysroot: reusing $out"
  exit 0
fi
rm -f "$out/.stamp"
for entry in "$cross_root"/*; do
  ln -sfn "$entry" "$out/$(basename "$entry")"
done
mkdir -p "$gconv"
"$triplet-gcc" -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$gconv/ISO8859-1.so" "$src"
cat >"$gconv/gconv-modules" <<'MODULES'
alias	ISO-IR-100//	ISO-8859-1//
alias	ISO_8859-1:1987//	ISO-8859-1//
alias	ISO_8859-1//	ISO-8859-1//
alias	ISO8859-1//	ISO-8859-1//
alias	ISO88591//	ISO-8859-1//
alias	LATIN1//	ISO-8859-1//
alias	L1//	ISO-8859-1//
alias	IBM819//	ISO-8859-1//
alias	CP819//	ISO-8859-1//
alias	CSISOLATIN1//	ISO-8859-1//
module	INTERNAL	ISO-8859-1//	ISO8859-1	1
module	ISO-8859-1//	INTERNAL	ISO8859-1	1
MODULES
echo "$key" >"$out/.stamp"
echo "target-sysroot: done: $out"
