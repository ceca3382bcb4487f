#!/usr/bin/env bash
# Loops with -n under Wine: per-round lines, progress lines and the loop
# summary (its figures are real time). The node is positioned once, so each round goes
# on where the last one stopped in the node file.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start loops
bed_devices 1
pattern 768 | node 0 c2h_0
pattern 356 | node 0 c2h_1
{ pattern 288; printf '\377'; pattern 768 | tail -c 479; } | node 0 c2h_2
node 0 h2c_0 </dev/null
# A sink: the node takes every byte written, as the card's h2c channels do.
ln -s /dev/null "$bed_work/card0/h2c_2"

expect_out <<'EOF_'
Devices found: 1
[1/3] PASS (256 bytes)
[2/3] PASS (256 bytes)
[3/3] PASS (256 bytes)
===== Loop Summary =====
Rounds : 3 ok / 0 failed
Total  : 768 bytes in <TIME> s (<RATE> MB/s)
========================

EOF_
expect_err </dev/null
check "three verified rounds pass: PASS lines and the summary" 0 "" c2h_0 read 0 -l 256 -n 3 --verify

expect_out <<'EOF_'
Devices found: 1
[1/3] PASS (256 bytes)
[2/3] FAIL (100 bytes)
[3/3] FAIL (0 bytes)
===== Loop Summary =====
Rounds : 1 ok / 2 failed
Total  : 356 bytes in <TIME> s (<RATE> MB/s)
========================

EOF_
expect_err <<'EOF_'
Warning: zero-length read from \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}\c2h_1
Warning: underflow -- received 100 of 256 bytes.
Warning: zero-length read from \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}\c2h_1
Warning: underflow -- received 0 of 256 bytes.
EOF_
check "the node runs out in round 2: two failed rounds, 1" 1 "--reads c2h_1=256,100,0,0" \
  c2h_1 read 0 -l 256 -n 3 --verify

expect_out <<'EOF_'
Devices found: 1
[1/3] PASS (256 bytes)
VERIFY: FAIL (1 mismatches, first at offset 0x20: expected 0x20, got 0xff)
[2/3] FAIL (256 bytes, 1 pattern mismatches, first at offset 0x20: expected 0x20, got 0xff)
[3/3] PASS (256 bytes)
===== Loop Summary =====
Rounds : 2 ok / 1 failed
Total  : 768 bytes in <TIME> s (<RATE> MB/s)
========================

EOF_
expect_err </dev/null
check "one wrong byte in round 2: its verdict and FAIL line, 1" 1 - c2h_2 read 0 -l 256 -n 3 --verify

expect_out <<'EOF_'
Devices found: 1
[1/2] PASS (3 bytes)
[2/2] PASS (3 bytes)
===== Loop Summary =====
Rounds : 2 ok / 0 failed
Total  : 6 bytes in <TIME> s (<RATE> MB/s)
========================

EOF_
check "two write rounds" 0 "" h2c_0 write 0 -n 2 1 2 3
check_node "the second round's bytes follow the first's" 0 h2c_0 < <(printf '\1\2\3\1\2\3')

# 101 rounds of 64 MiB: no PASS lines above 100 rounds, a progress line at
# the last round, and totals past 32 bits.
truncate -s 64M "$bed_work/inputs/64mib.bin"
expect_out < <(
  printf 'Devices found: 1\n67108864 bytes read from file 64mib.bin\n'
  printf 'progress: round 101/101, total 6777995264 bytes, elapsed <TIME>s, <RATE> MB/s (last <TIME>s: <RATE> MB/s)\n'
  printf '===== Loop Summary =====\nRounds : 101 ok / 0 failed\n'
  printf 'Total  : 6777995264 bytes in <TIME> s (<RATE> MB/s)\n========================\n\n')
check "a loop of 101 rounds moving more than 4 GiB: 64-bit totals" 0 "" \
  h2c_2 write 0 -f 64mib.bin -n 101
rm "$bed_work/inputs/64mib.bin"

bed_finish
