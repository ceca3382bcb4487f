#!/usr/bin/env bash
# kdma_perf.exe reg under Wine on the file-backed card, through the real
# Setup API and the file API: words read at each width, a write read back
# and landed in the node file, a word named by a register map with its
# fields, and what is refused before the card is touched. Each case runs
# on the Linux build's simulated card too, whose --reg sets the words the
# node file holds.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start reg
bed_perf
bed_devices 1
# user: zero but for the word 0x12345678 at 0x10 and 0x00003401 at 0x14.
{
  head -c 16 /dev/zero
  printf '\x78\x56\x34\x12\x01\x34\x00\x00'
  head -c 4072 /dev/zero
} | node 0 user
readonly words='--reg user=0x10:0x12345678 --reg user=0x14:0x3401'

expect_out <<'EOF_'
0x00000010: 0x12345678
0x00000014: 0x00003401
EOF_
expect_err </dev/null
check "read: a word a line, little-endian" 0 "$words" reg read user 0x10 --count 2

expect_out <<'EOF_'
0x00000010: 0x5678
0x00000012: 0x1234
EOF_
check "read --width 2: a word of 2 bytes a request" 0 "$words" reg read user 0x10 --count 2 \
  --width 2

put map.json <<'EOF_'
{"registers": [
  {"name": "ID", "offset": "0x10", "access": "ro"},
  {"name": "STATUS", "offset": "0x14", "access": "ro",
   "fields": [{"name": "ready", "bits": 0}, {"name": "count", "bits": "15:8"}]}
]}
EOF_
expect_out <<'EOF_'
0x00000014: 0x00003401  STATUS  ready=1 count=0x34
EOF_
check "read by a map's name: its fields decoded" 0 "$words" reg read user STATUS --map map.json

expect_out <<'EOF_'
0x00000014: 0x00003401 after <TIME> us (1 read)  STATUS  ready=1 count=0x34
EOF_
check "poll on a field that is set: status 0" 0 "$words" reg poll user STATUS.ready=1 --map map.json

expect_out <<'EOF_'
0x00000020 <- 0xbeef
0x00000020: 0xbeef
EOF_
check "write --width 2 --readback" 0 "" reg write user 0x20 0xbeef --width 2 --readback
{
  head -c 16 /dev/zero
  printf '\x78\x56\x34\x12\x01\x34\x00\x00'
  head -c 8 /dev/zero
  printf '\xef\xbe'
  head -c 4062 /dev/zero
} | check_node "the write landed in the node file, little-endian" 0 user

expect_out </dev/null
expect_err <<'EOF_'
Error: address 0x00000011 is not aligned to the 4-byte width of its word
EOF_
check "an unaligned address: refused, 2" 2 "" reg read user 0x11
expect_err <<'EOF_'
Error: the map map.json has no register STATUSS
EOF_
check "a name the map has not: refused, 2" 2 "" reg read user STATUSS --map map.json

bed_finish
