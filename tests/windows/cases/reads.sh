#!/usr/bin/env bash
# Single reads under Wine: the receive lines and the hex dump on the
# console, a node that ends before the read does (the driver completes
# short, then with nothing), and the loopback check passing and failing,
# and not made at all when asked for as /verify, which says so; a dump whose
# reader goes away.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start reads
bed_devices 1
pattern 4096 | node 0 c2h_0
pattern 10 | node 0 c2h_1
{ pattern 19; printf '\377'; pattern 32 | tail -c 12; } | node 0 c2h_2
truncate -s 1M "$bed_work/card0/user"
{ head -c 4096 /dev/zero; printf 'Hello, world!!!!\177\200\377 ABC'; } | node 0 control

expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000010 bytes received, total 0x00000010 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
16 bytes transferred in <TIME>s
EOF_
expect_err </dev/null
check "a single read: its receive line and the hex dump" 0 "" c2h_0 read 0 -l 16

expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000014 bytes received, total 0x00000014 bytes received, still 0x00000000 bytes left.
0x1000:  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00     ................
0x1010:  00 00 00 00                                         ....            
20 bytes transferred in <TIME>s
EOF_
check "a read at an offset: dump addresses from it" 0 "" user read 0x1000 -l 20

expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000017 bytes received, total 0x00000017 bytes received, still 0x00000000 bytes left.
0x1000:  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 21 21 21     Hello, world!!!!
0x1010:  7f 80 ff 20 41 42 43                                ... ABC         
23 bytes transferred in <TIME>s
EOF_
check "the dump's text column" 0 - control read 4096 -l 23

expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x0000000a bytes received, total 0x0000000a bytes received, still 0x00000006 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09                       ..........      
10 bytes transferred in <TIME>s
EOF_
expect_err <<'EOF_'
Warning: zero-length read from \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}\c2h_1
Warning: underflow -- received 10 of 16 bytes.
EOF_
check "a read past the node's end: zero-length warning and underflow, 1" 1 "--reads c2h_1=10,0" \
  c2h_1 read 0 -l 16

expect_out <<'EOF_'
Devices found: 1
Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)
[KDMA] 0x0000000a bytes received, total 0x0000000a bytes received, still 0x00000006 bytes left.
NOTE: zero-length read, EOP terminated transfer.
NOTE: EOP flush -- received 10 of 16 bytes (underflow OK).
0x0000:  00 01 02 03 04 05 06 07 08 09                       ..........      
10 bytes transferred in <TIME>s
EOF_
expect_err </dev/null
check "the same read with -e: the two notes, 0" 0 "--reads c2h_1=10,0" c2h_1 read 0 -l 16 -e

expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000020 bytes received, total 0x00000020 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
0x0010:  10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f     ................
VERIFY: PASS (32 bytes checked)
32 bytes transferred in <TIME>s
EOF_
check "a verified read that passes" 0 "" c2h_0 read 0 -l 32 --verify

expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000020 bytes received, total 0x00000020 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
0x0010:  10 11 12 ff 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f     ................
VERIFY: FAIL (1 mismatches, first at offset 0x13: expected 0x13, got 0xff)
32 bytes transferred in <TIME>s
EOF_
check "a verified read of a node with one wrong byte fails, 1" 1 "--corrupt c2h_2=0x13:0xff" \
  c2h_2 read 0 -l 32 --verify

expect_out <<'EOF_'
Devices found: 1
Device base path: \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}
Device node: c2h_2
Allocating host-side buffer of size 32, aligned to 4096 bytes
[KDMA] 0x00000020 bytes received, total 0x00000020 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
0x0010:  10 11 12 ff 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f     ................
32 bytes transferred in <TIME>s
EOF_
expect_err <<'EOF_'
Warning: /verify is read as -v (verbose); the loopback check is --verify
EOF_
check "/verify on the same node: the warning, the verbose lines, no check, 0" 0 \
  "--corrupt c2h_2=0x13:0xff" c2h_2 read 0 -l 32 /verify

# A reader that goes away after the first byte of a large dump: the write
# fails, the run says so and ends with 1, on both systems.
pattern 4194304 | node 0 c2h_3
bed_cases=$((bed_cases + 1))
pipe_dir=$bed_work/pipe
mkdir -p "$pipe_dir"
(cd "$pipe_dir" && bed_wine "$bed_exe" c2h_3 read 0 -l 4194304 </dev/null 2>windows.err |
  head -c 1 >/dev/null; echo "${PIPESTATUS[0]}" >windows.status)
(cd "$pipe_dir" && "$KDMA_SIM" -- c2h_3 read 0 -l 4194304 </dev/null 2>linux.err |
  head -c 1 >/dev/null; echo "${PIPESTATUS[0]}" >linux.status)
printf 'Error writing standard output\r\n' >"$pipe_dir/expected.err"
ok=1
{
  for side in windows linux; do
    [ "$(cat "$pipe_dir/$side.status")" = 1 ] ||
      { echo "  $side: exit status $(cat "$pipe_dir/$side.status"), expected 1"; ok=0; }
  done
  bed_compare "standard error" "$pipe_dir/expected.err" "$pipe_dir/windows.err" || ok=0
  lf <"$pipe_dir/expected.err" >"$pipe_dir/expected.err.lf"
  bed_compare "Linux standard error" "$pipe_dir/expected.err.lf" "$pipe_dir/linux.err" || ok=0
} >"$pipe_dir/report"
bed_compared=$((bed_compared + 1))
bed_verdict "a 4 MiB dump into a pipe closed after its first byte: the error line, 1 [same on Linux]" \
  "$ok" "$pipe_dir/report"

bed_finish
