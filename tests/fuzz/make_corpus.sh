#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/<target>.
# The layouts are those the targets read (see the head of each *_fuzz.cpp);
# multi-byte fields of the harness are little-endian, record fields are
# written as the device stores them (big-endian).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:-$here/corpus}

u8() { for v in "$@"; do printf "\\$(printf '%03o' $((v & 255)))"; done; }
le16() { u8 $(($1)) $(($1 >> 8)); }
le32() { u8 $(($1)) $(($1 >> 8)) $(($1 >> 16)) $(($1 >> 24)); }
be32() { u8 $(($1 >> 24)) $(($1 >> 16)) $(($1 >> 8)) $(($1)); }
# pad TEXT N: TEXT followed by NULs up to N bytes.
pad() { printf '%s' "$1"; head -c $(($2 - ${#1})) /dev/zero; }
# small INT: the harness's small integer (-8..183) in one byte.
small() { u8 $(($1 + 8)); }

# --- latin1: plain UTF-8 text ------------------------------------------------
d=$out/latin1
mkdir -p "$d"
: >"$d/empty"
printf 'Anruf von 0301234567' >"$d/ascii"
printf 'M\xc3\xbcll\xc3\xa9' >"$d/upper_half"
printf 'ab\xe2\x82\xaccd' >"$d/euro"
printf 'abc\xc3' >"$d/cut_sequence"
printf '\xc2\xa0\xc3\xbf x\xc0\xaf\xf0\x9f\x98\x80' >"$d/mixed"

# --- tam_exchange --------------------------------------------------------------
# op nargs [kind small]... faults recv_after mirror book search
# le16(allocations), then replies: type length body.
d=$out/tam_exchange
mkdir -p "$d"
# tamcall INDEX NUMBER PATH: the 187-byte record of one message.
tamcall() {
  u8 "$1"
  be32 300
  be32 1
  pad "$2" 20
  u8 5 3 13 14 7
  pad "Anrufer" 21
  pad "$3" 128
  be32 1
}
call() { u8 1 187; tamcall "$@"; }
final() { u8 "$1" 4; be32 "$2"; }

{ u8 0 1; u8 0; small 1; u8 0 255 1 0 0; le16 0
  call 1 0301234567 /var/tam/rec.0.000
  call 2 0407654321 /var/tam/rec.0.001
  u8 3 0
  call 3 0891112223 ""
  call 4 "**0891112223" /var/tam/rec.0.003
  final 2 0; } >"$d/list_mirrored"
{ u8 1 3; u8 0; small -1; u8 0; small 1; u8 0; small 2; u8 0 255 0 1 0; le16 0
  call 1 0301234567 /var/tam/rec.1.000
  call 2 0555 /var/tam/rec.1.001
  call 3 0407654321 /var/tam/rec.1.002
  call 4 0301234567 /var/tam/rec.1.003
  final 2 7; } >"$d/range"
{ u8 2 0 0 255 0 0 0; le16 0
  call 1 0301234567 /var/tam/rec.0.000
  final 2 0
  final 9 5; } >"$d/clear"
{ u8 0 0 0 2 1 0 0; le16 0
  call 1 0301234567 /var/tam/rec.0.000
  call 2 0407654321 /var/tam/rec.0.001
  call 3 0891112223 /var/tam/rec.0.002
  final 2 0; } >"$d/recv_fails"
{ u8 0 1; u8 0; small 1; u8 1 255 0 0 0; le16 0; } >"$d/open_fails"
{ u8 1 2; u8 0; small 1; u8 254; small 0; u8 0 255 0 0 0; le16 0
  final 2 0; } >"$d/nil_argument"
{ u8 0 0 0 255 1 0 0; le16 20
  call 1 0301234567 /var/tam/rec.0.000
  call 2 0407654321 ""
  final 2 0; } >"$d/out_of_memory"
# Doubles as arguments: NaN, 1.5 and 2^40 (bit patterns, little-endian).
{ u8 1 3; u8 0xFD; le32 0; le32 0x7FF80000; u8 0xFD; le32 0; le32 0x3FF80000
  u8 0xFD; le32 0; le32 0x42700000; u8 0 255 0 0 0; le16 0
  call 1 0301234567 /var/tam/rec.0.000
  call 2 0407654321 /var/tam/rec.0.001
  call 3 0555 /var/tam/rec.0.002
  final 2 0; } >"$d/double_arguments"
# The phonebook search fails (result 1) while it still finds the number.
{ u8 0 0 0 255 0 0 0xF2; le16 0
  call 1 0301234567 ""
  call 2 0407654321 /var/tam/rec.0.001
  final 2 0; } >"$d/search_fails"
# Two messages with one path and different numbers: each has its own entry.
{ u8 0 0 0 255 1 0 0; le16 0
  call 1 0301234567 /var/tam/rec.0.000
  call 2 0407654321 /var/tam/rec.0.000
  final 2 0; } >"$d/shared_path"
# A message whose every field fills its span: no NUL anywhere.
{ u8 0 0 0 255 1 0 0; le16 0
  u8 1 188; head -c 188 /dev/zero | tr '\0' 'A'
  final 2 0; } >"$d/no_nul"

# --- call_entries --------------------------------------------------------------
# le16(allocations) le16(newest) follow [le16(oldest)] le32(firstsave) book
# count, entries, queries. A ring index of F000 or more is followed by any
# 32-bit value.
d=$out/call_entries
mkdir -p "$d"
# entry CTL PORT ID DATE NAME NUMBER PATH [POSITION]: texts are palette
# indices (-1: empty) for name, number and path; the other texts take a
# palette word. POSITION goes with CTL bit 0x80.
pal() { if [ "$1" -lt 0 ]; then u8 0; else u8 $((0x40 + $1)); fi; }
entry() {
  u8 "$1" "$2"; le32 "$3"; le16 3; le32 125; u8 1; le32 "$4"
  if [ $# -ge 8 ]; then le16 "$8"; fi
  pal "$5"; pal "$6"; pal 1; pal 0; pal 1; pal 2; pal "$7"
}
# The six call types on the interesting ports, names repeating, and last a
# name that differs from the first only by a trailing space.
seven() {
  entry 1 0 106 1367417220 0 0 -1
  entry 2 12 105 1367417220 1 1 -1
  entry 4 45 104 946684800 0 0 0
  entry 5 5 103 1367417220 5 2 -1
  entry 6 3 102 1367417220 6 3 -1
  entry 3 40 101 1367417220 3 1 1
  entry 1 7 100 1367417220 4 0 -1
}
getall() { u8 0 "$1" "$2"; }
numcalls() { u8 4 "$1" "$2"; }
firstn() { u8 2 "$2" "$3"; small "$1"; }
range() { u8 3 "$3" "$4"; small "$1"; small "$2"; }
# since MASK FLAGS NARGS: since the id of parsed entry 1, with the current firstsave.
since_current() { u8 1 "$1" "$2" "$3" 2 1 1; }
since_other() { u8 1 "$1" "$2" 4 1 0; le32 99; }

{ le16 0; le16 5; u8 1; le32 7; u8 0; u8 7; seven
  getall 7 1; getall 15 255; numcalls 7 6; firstn 3 7 1; range 2 2 7 0
  since_current 7 1 4; since_other 7 0; since_current 7 0 2; u8 1 7 0 4 1 1; } >"$d/six_types"
{ le16 0; le16 2; u8 1; le32 -5; u8 1; u8 7; seven
  getall 7 1; range -3 183 7 4; numcalls 15 2; } >"$d/wrapped"
# 400 entries cycling through four records; the oldest index is never met.
{ le16 0; le16 10; u8 0; le16 0xF000; le32 1000; le32 1; u8 0; u8 0xF0; u8 3
  entry 1 45 900 1367417220 0 0 0
  entry 4 5 899 1367417220 1 1 -1
  entry 2 47 898 1367417220 2 2 1
  entry 1 1 897 1367417220 -1 3 -1
  getall 7 1; numcalls 7 6; firstn 183 7 0; u8 2 7 0 0xEF; } >"$d/full_ring"
{ le16 0; le16 0xF000; le32 -1; u8 0; le16 0xF000; le32 400; le32 0; u8 0; u8 2
  entry 1 0 2 0 0 0 -1
  entry 1 0 1 0 1 1 -1
  getall 7 1; firstn 1 7 255; } >"$d/indices_outside"
# Texts filling their spans, a gap, an entry at an explicit position and a
# call type beyond the known ones.
{ le16 0; le16 100; u8 1; le32 3; u8 1; u8 4
  u8 1 45; le32 10; le16 65535; le32 4000000000; u8 250; le32 -1; le32 7
  for span in 96 33 24 32 65 21 128; do u8 0x80; head -c "$span" /dev/zero | tr '\0' 'N'; done
  entry $((0x40 | 4)) 46 9 0 0 0 0
  entry $((0x80 | 1)) 0 8 0 1 1 -1 99
  u8 0x08 0; le32 2147483648; le16 0; le32 0; u8 0; le32 0; le32 7; u8 0 0 0 0 0 0 0
  getall 7 1; getall 15 3; since_current 7 1 4; } >"$d/full_spans"
{ le16 90; le16 5; u8 1; le32 7; u8 0; u8 7; seven
  getall 7 1; range 1 3 7 1; getall 7 1; } >"$d/out_of_memory"

# --- display_text ------------------------------------------------------------
# le32 seconds, then five date values: tag byte, then le32 (odd tag) or one byte.
d=$out/display_text
mkdir -p "$d"
date5() { for v in "$@"; do u8 0 "$v"; done; }
{ le32 0; date5 5 3 13 14 7; } >"$d/plain"
{ le32 4294967295; date5 255 255 0 255 255; } >"$d/both_cut"
{ le32 359999999; date5 255 1 13 10 30; } >"$d/cut_inside"
{ le32 3600; u8 1; le32 -1; u8 1; le32 -2147483648; u8 1; le32 2147483647; date5 9 10; } >"$d/signs"

# --- state_file ------------------------------------------------------------------
# u8 flags (1: cut to le32 bytes), then patches: u8 where, le32 offset, u8 n, n bytes.
# where 0 is the header (magic, version, size, byte order) and current at 16.
d=$out/state_file
mkdir -p "$d"
u8 0 >"$d/intact"
{ u8 1; le32 4096; } >"$d/cut"
{ u8 0; u8 0 16 0 0 0 4 2 0 0 0; } >"$d/current_2"
{ u8 0; u8 0 0 0 0 0 4 0 0 0 0; } >"$d/no_magic"
{ u8 0; u8 0 8 0 0 0 4 1 0 0 0; } >"$d/other_size"
{ u8 0; u8 1 0 0 0 0 8 255 255 255 127 0 0 0 128; } >"$d/positions"
{ u8 0; u8 3 0 0 0 0 16; printf '0\t\0\t\n\n0301\tA\0x\t\n'; } >"$d/book_bytes"

# --- description -------------------------------------------------------------------
# The file's text: the sample device and the odd one as they stand, and some
# of their mistakes.
d=$out/description
mkdir -p "$d"
cp "$here/../../examples/small.device" "$d/small.device"
cp "$here/../data/odd.device" "$d/odd.device"
printf '[device]\nnewest = 5\n[call]\nposition = 399\ncall_type = 1\nname = A\\x00B\n[call]\nposition = 399\n' >"$d/same_position"
printf '[phonebook 2]\n0301 = Anna\n= nobody\n0302 = "quoted" # and a comment\n[message]\ntam = 7\nindex = 255\ndate = 2026-02-29 10:00\n' >"$d/book_and_message"
printf '[call]\nid = 4294967296\nduration = -1\ndate = now-2h\n[oops\n' >"$d/bad_values"
