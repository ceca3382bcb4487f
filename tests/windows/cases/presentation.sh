#!/usr/bin/env bash
# Presentation of a single read's data under Wine: raw bytes on standard
# output pass untranslated (the tool switches the text-mode stream to binary
# for the raw write and back), the console's lines keep CRLF line ends, and
# with -f the hex dump or the raw bytes land in the file unchanged (LF line
# ends in the dump file, which is opened in binary mode).
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start presentation
bed_devices 1
pattern 4096 | node 0 c2h_0
node 0 c2h_3 </dev/null

# The pattern holds 0x0A (and 0x0D, 0x1A): each must leave as it is, and
# standard output holds nothing else: the tool's lines go to standard error.
expect_out_bytes < <(pattern 256)
expect_err <<'EOF_'
Devices found: 1
[KDMA] 0x00000100 bytes received, total 0x00000100 bytes received, still 0x00000000 bytes left.
256 bytes transferred in <TIME>s
EOF_
check "raw bytes alone on standard output, unchanged; the lines on standard error" 0 "" \
  c2h_0 read 0 -l 256 -b

expect_err </dev/null
expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000014 bytes received, total 0x00000014 bytes received, still 0x00000000 bytes left.
20 bytes transferred in <TIME>s
EOF_
check "a read into a file, hex: nothing of the dump on the console" 0 "" c2h_0 read 0 -l 20 -f out.txt
check_file "the dump file has LF line ends" out.txt <<'EOF_'
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
0x0010:  10 11 12 13                                         ....            
EOF_

printf 'older and longer contents of the file' | put out.bin
expect_out <<'EOF_'
Devices found: 1
Device base path: \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}
Device node: c2h_0
Allocating host-side buffer of size 256, aligned to 4096 bytes
printing bytes to file
[KDMA] 0x00000100 bytes received, total 0x00000100 bytes received, still 0x00000000 bytes left.
256 bytes transferred in <TIME>s
EOF_
check "a read into a file, raw: the file opened before the card is read" 0 "" \
  c2h_0 read 0 -l 256 -b -f out.bin -v
check_file "the raw file holds the bytes alone, truncated first" out.bin < <(pattern 256)
rm "$bed_work/inputs/out.bin"

printf 'old' | put out.txt
expect_out <<'EOF_'
Devices found: 1
Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)
NOTE: zero-length read, EOP terminated transfer.
NOTE: EOP flush -- received 0 of 4 bytes (underflow OK).
0 bytes transferred in <TIME>s
EOF_
check "a read of nothing into a file" 0 "--reads c2h_3=0" c2h_3 read 0 -e -f out.txt
check_file "the file is emptied all the same" out.txt </dev/null

expect_out <<'EOF_'
Devices found: 1
EOF_
expect_err <<'EOF_'
Could not open file <nofolder\out.txt>
  (error 3: the folder does not exist)
EOF_
check "an output file that cannot be opened ends the run before the read" 255 - \
  c2h_0 read 0 -l 16 -f 'nofolder\out.txt'

bed_finish
