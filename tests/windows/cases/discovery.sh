#!/usr/bin/env bash
# Discovery under Wine, through the real Setup API: no interface of the
# driver's class registered, then two, where the node path is built on the
# second (the last enumerated).
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start discovery

expect_out <<'EOF_'
Devices found: 0
EOF_
expect_err <<'EOF_'
No card found: is its driver installed? See the README, "Finding the card"
EOF_
check "no interface registered: Devices found: 0 and the hint, 255" 255 "--devices 0" c2h_0 read 0

bed_devices 2
# Only the second device's folder has the node: an open on the first would
# fail with error 2.
pattern 16 | node 1 c2h_0
expect_out <<'EOF_'
Devices found: 2
Device base path: \\?\sim#kdma#1#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}
Device node: c2h_0
Allocating host-side buffer of size 16, aligned to 4096 bytes
[KDMA] 0x00000010 bytes received, total 0x00000010 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
16 bytes transferred in <TIME>s
EOF_
expect_err </dev/null
check "two interfaces: the node of the second is read" 0 "--devices 2" c2h_0 read 0 -v -l 16

# -d chooses: the first device's folder has no c2h_0, so its open fails.
expect_out <<'EOF_'
Devices found: 2
Device base path: \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}
Device node: c2h_0
EOF_
expect_err <<'EOF_'
Error opening device, win32 error code: 2
  (error 2: the file or node does not exist)
Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3
EOF_
check "-d 0 chooses the first interface" 255 "--devices 2 --open-error c2h_0=2" \
  c2h_0 read 0 -v -l 16 -d 0
expect_out <<'EOF_'
Devices found: 2
EOF_
expect_err <<'EOF_'
Error: device 2 not found (2 found)
EOF_
check "-d naming a device that is not there: 255, nothing opened" 255 "--devices 2" c2h_0 read 0 -d 2

bed_finish
