#!/usr/bin/env bash
# The run's setup under Wine, on the real Win32 calls: pinning with
# SetProcessAffinityMask, opening a node with CreateFileA and positioning it
# with SetFilePointerEx, and the errors Windows reports for them.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start run_setup
bed_devices 1
pattern 4096 | node 0 c2h_0
truncate -s 1M "$bed_work/card0/user"

read_of_4() {
  printf '%s\n' \
    '[KDMA] 0x00000004 bytes received, total 0x00000004 bytes received, still 0x00000000 bytes left.' \
    "0x0000:  $1                                         ....            " \
    '4 bytes transferred in <TIME>s'
}

expect_out < <(printf 'Pinned to CPU 0\nDevices found: 1\n'; read_of_4 '00 01 02 03')
expect_err </dev/null
check "pinned to processor 0: the pinning line first" 0 "" c2h_0 read 0 -P 0

# Processor 63 is outside the mask of any machine with fewer processors.
if [ "$(nproc --all)" -lt 64 ]; then
  expect_out </dev/null
  expect_err <<'EOF_'
SetProcessAffinityMask(63) failed: GLE=87
  (error 87: a parameter was refused)
EOF_
  check "a processor outside the mask: the affinity error with 87, 255" 255 "" c2h_0 read 0 -P 63
else
  echo "skip a processor outside the mask: this machine has 64 processors or more"
fi

# A processor no 64-bit mask holds is refused the same way, on any machine:
# never taken as processor 0 (its bit mod 64).
expect_out </dev/null
expect_err <<EOF_
SetProcessAffinityMask(64) failed: GLE=87
  (error 87: a parameter was refused)
EOF_
check "processor 64, which no mask holds: the affinity error with 87, 255" 255 "" \
  c2h_0 read 0 -P 64

# A negative processor is no pinning, as the default -1 is, also given last.
expect_out < <(printf 'Devices found: 1\n'; read_of_4 '00 01 02 03')
expect_err </dev/null
check "processor -1: no pinning, 0" 0 "" c2h_0 read 0 -P -1
check "-P 0 -P -1: no pinning, 0" 0 "" c2h_0 read 0 -P 0 -P -1

expect_out <<'EOF_'
Devices found: 1
EOF_
expect_err <<'EOF_'
Error opening device, win32 error code: 2
  (error 2: the file or node does not exist)
Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3
EOF_
check "a node the driver does not offer: error 2 and the node names, 255" 255 "" c2h_9 read 0

expect_err <<'EOF_'
Error setting file pointer, win32 error code: 131
EOF_
check "positioning at 2^63: error 131, 255" 255 "" c2h_0 read 0x8000000000000000

expect_out < <(printf 'Devices found: 1\nOpening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)\n'
  read_of_4 '00 00 00 00')
expect_err </dev/null
check "-e on a read of a memory node opens it in flush mode too" 0 "" user read 0 -e

expect_out < <(printf 'Devices found: 1\n'; read_of_4 '00 00 00 00')
expect_err <<'EOF_'
Warning: --verify is only meaningful for C2H DMA reads, ignoring.
EOF_
check "--verify on USER: the warning, no verification" 0 "" USER read 0 --verify

bed_finish
