#!/usr/bin/env bash
# A request that the driver never finishes, under Wine: with -t the tool
# gives up on a ReadFile after the time limit, cannot cancel it (Wine, like a
# driver that ignores cancellation, leaves the thread in the kernel) and ends
# the run with status 1 without waiting for it. The node is a file on a FUSE
# mount whose reads wait until the bed answers them. Under Wine the process
# cannot end while its thread is in the read, so the check answers the read
# (with EIO) once the tool has printed its lines, and then takes the status.
# Skipped where no FUSE file system can be mounted (root and /dev/fuse are
# needed).
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
why=$(bed_stall_usable) || bed_skip "$why"
bed_start stall
bed_devices 1
# The daemon answers each read 20 s after it came at the latest: far past the
# 300 ms limit and the tool's grace period of 2 s.
bed_stall_node 0 c2h_0 20 || bed_skip "cannot mount a FUSE file system here"

# What the user sees of a single read that stays in the driver: the two
# error lines, and the single round's output after them (its elapsed-time
# line, from the report of what ran).
expect_out <<'EOF_'
Devices found: 1
0 bytes transferred in <TIME>s
EOF_
expect_err <<'EOF_'
Error: ReadFile from device \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}\c2h_0 did not complete within 300 ms
Error: ReadFile on \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}\c2h_0 is stuck in the driver; ending the run
EOF_
check_stalled "a read stuck in the driver: the time-limit and stuck lines, then 1" 1 0 c2h_0 \
  c2h_0 read 0 -l 16 -t 300

bed_finish
