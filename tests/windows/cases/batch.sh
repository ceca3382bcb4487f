#!/usr/bin/env bash
# The statuses as a batch file sees them, under Wine's cmd: the README's
# example batch file (taken from the README itself, so that the two cannot
# part) on a card that passes, on one whose loopback data is wrong and with
# no card; and the idiom the README warns of, `if errorlevel 1`, missing the
# status -1 of a run that never started.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start batch

# The indented block after the README's line naming check.bat, without its
# indent, with the CRLF line ends a batch file has on Windows.
readme_batch_file() {
  awk '
    index($0, "(`check.bat`):") { found = 1; next }
    found && block && !/^    / && !/^$/ { exit }
    found && /^    / { block = 1; sub(/^    /, ""); print }
  ' "$KDMA_SOURCE_DIR/README.md" | crlf
}
readme_batch_file >"$bed_work/check.bat"
[ -s "$bed_work/check.bat" ] || bed_abort "no check.bat block in $KDMA_SOURCE_DIR/README.md"

# check_batch NAME STATUS FILE: FILE runs in `cmd /c` in a fresh folder
# holding kdma_rw.exe, as it would beside the program on Windows; its exit
# status, standard output and standard error must be STATUS, $OUT and $ERR
# (CRLF line ends, measured times as placeholders).
check_batch() {
  local name=$1 status=$2 file=$3
  bed_cases=$((bed_cases + 1))
  bed_case_dir=$bed_work/case$bed_cases
  local dir=$bed_case_dir ok=1 log=$bed_case_dir/report
  mkdir -p "$dir/windows"
  cp "$KDMA_EXE" "$dir/windows/kdma_rw.exe"
  cp "$file" "$dir/windows/run.bat"
  (cd "$dir/windows" && bed_wine cmd /c run.bat) </dev/null >"$dir/windows.out" \
    2>"$dir/windows.err"
  local got=$?
  printf '%s' "$OUT" | crlf >"$dir/expected.out"
  printf '%s' "$ERR" | crlf >"$dir/expected.err"
  normalize_times <"$dir/windows.out" >"$dir/windows.out.n"
  normalize_times <"$dir/windows.err" >"$dir/windows.err.n"
  : >"$log"
  {
    if [ "$got" != "$status" ]; then
      echo "  exit status $got, expected $status"
      ok=0
    fi
    bed_compare "standard output" "$dir/expected.out" "$dir/windows.out.n" || ok=0
    bed_compare "standard error" "$dir/expected.err" "$dir/windows.err.n" || ok=0
  } >>"$log"
  bed_verdict "$name" "$ok" "$log"
}

# No card yet: kdma_rw.exe ends with -1.
expect_out <<'EOF_'
Devices found: 0
kdma_rw failed with status -1
EOF_
# The hint where to look comes on standard error.
expect_err <<'EOF_'
No card found: is its driver installed? See the README, "Finding the card"
EOF_
check_batch "the README's check.bat with no card: the status -1 is caught, 1" 1 "$bed_work/check.bat"

batch() { printf '%s\r\n' '@echo off' "$@" 'exit /b 0' >"$bed_work/$batch_name"; }
batch_name=errorlevel.bat
batch 'kdma_rw.exe c2h_0 read 0' 'if errorlevel 1 (echo caught) else (echo missed: %ERRORLEVEL%)'
expect_out <<'EOF_'
Devices found: 0
missed: -1
EOF_
check_batch "if errorlevel 1 misses the status -1, as the README says" 0 "$bed_work/errorlevel.bat"

batch_name=or.bat
batch 'kdma_rw.exe c2h_0 read 0 -l 16 --verify || echo caught'
expect_out <<'EOF_'
Devices found: 0
caught
EOF_
check_batch "|| catches the status -1" 0 "$bed_work/or.bat"
expect_err </dev/null

bed_devices 1
pattern 16 | node 0 c2h_0
node 0 h2c_0 </dev/null
expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000010 bytes received, total 0x00000010 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
VERIFY: PASS (16 bytes checked)
16 bytes transferred in <TIME>s
Devices found: 1
4 bytes written
4 bytes transferred in <TIME>s
the card passed
EOF_
check_batch "the README's check.bat on a card that passes: both runs, 0" 0 "$bed_work/check.bat"
check_node "the write of check.bat reached the card" 0 h2c_0 < <(printf '\x11\x22\x33\x44')

# Wine 8's cmd runs what follows || whatever the status; Windows' runs it
# after a status other than 0 alone. Told apart with a program that ends
# with 0 for certain.
batch_name=or_probe.bat
batch 'kdma_rw.exe --version >nul || echo ran'
(cd "$bed_work" && cp "$KDMA_EXE" kdma_rw.exe && bed_wine cmd /c or_probe.bat) \
  </dev/null >"$bed_work/or_probe.out" 2>&1
expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000010 bytes received, total 0x00000010 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
VERIFY: PASS (16 bytes checked)
16 bytes transferred in <TIME>s
EOF_
if grep -q ran "$bed_work/or_probe.out"; then
  echo "skip || after the status 0: this Wine's cmd runs what follows || after 0 too"
else
  check_batch "|| lets the status 0 pass" 0 "$bed_work/or.bat"
fi

{ pattern 5; printf '\377'; pattern 16 | tail -c 10; } | node 0 c2h_0
node 0 h2c_0 </dev/null
expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000010 bytes received, total 0x00000010 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 ff 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
VERIFY: FAIL (1 mismatches, first at offset 0x5: expected 0x05, got 0xff)
16 bytes transferred in <TIME>s
kdma_rw failed with status 1
EOF_
check_batch "the README's check.bat on wrong loopback data: stops before the write, 1" 1 \
  "$bed_work/check.bat"
check_node "the write did not run" 0 h2c_0 </dev/null

expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000010 bytes received, total 0x00000010 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 ff 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
VERIFY: FAIL (1 mismatches, first at offset 0x5: expected 0x05, got 0xff)
16 bytes transferred in <TIME>s
caught
EOF_
check_batch "|| catches the status 1" 0 "$bed_work/or.bat"

bed_finish
