#!/usr/bin/env bash
# Writes under Wine: from DATA operands and from a file (read in binary
# mode: its 0x0A and 0x0D bytes go out as they are); the node files then
# hold the bytes, at the node's offset for a memory node.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start writes
bed_devices 1
node 0 h2c_0 </dev/null
node 0 h2c_1 </dev/null
truncate -s 1M "$bed_work/card0/user"

expect_out <<'EOF_'
Devices found: 1
4 bytes written
4 bytes transferred in <TIME>s
EOF_
expect_err </dev/null
check "a write from DATA" 0 "" h2c_0 write 0 0x11 0x22 0x33 0x44
check_node "the node file holds the DATA bytes" 0 h2c_0 < <(printf '\x11\x22\x33\x44')

expect_out <<'EOF_'
Allocating host-side buffer of size 4, aligned to 4096 bytes
Devices found: 1
Device base path: \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}
Device node: h2c_0
writing to device...
writing to device...
0x0000:  41 0a 0d ff                                         A...            
4 bytes written
4 bytes transferred in <TIME>s
EOF_
check "a verbose write shows the bytes written" 0 "" h2c_0 write 0 -v 65 10 13 255
check_node "the node file holds them" 0 h2c_0 < <(printf 'A\n\r\377')

printf 'ab\ncd\r\nef\000\377' | put in.bin
expect_out <<'EOF_'
Devices found: 1
11 bytes read from file in.bin
11 bytes written
11 bytes transferred in <TIME>s
EOF_
check "a write from a file" 0 "" h2c_1 write 0 -f in.bin
check_node "the node file holds the file's bytes unchanged" 0 h2c_1 < <(printf 'ab\ncd\r\nef\000\377')

expect_out <<'EOF_'
Devices found: 1
4 bytes written
4 bytes transferred in <TIME>s
EOF_
check "a write at an offset of a memory node" 0 "" user write 0x10 0xde 0xad 0xbe 0xef
check_node "the bytes land at the offset" 0 user < <(
  head -c 16 /dev/zero
  printf '\xde\xad\xbe\xef'
  head -c $((1048576 - 20)) /dev/zero)

expect_out <<'EOF_'
Devices found: 1
1 bytes written
1 bytes transferred in <TIME>s
EOF_
expect_err <<'EOF_'
Warning: -e (eop_flush) is only meaningful for C2H, ignoring.
EOF_
check "-e on a write: the warning, and the write goes on" 0 "" h2c_0 write 0 -e 1

expect_out < <(printf 'Devices found: 1\nError! No valid data given!\n'; usage_text)
expect_err </dev/null
check "a write with no data: the error and the usage text, 255" 255 "" h2c_0 write 0

bed_finish
