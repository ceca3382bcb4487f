#!/usr/bin/env bash
# kdma_perf.exe doctor under Wine on the file-backed card: Wine keeps no
# device for the interface path, so pci, link, bus, interrupts and numa
# say SKIP and why; the registers and every channel there is pass. The
# latencies are real time, so each line is checked by its form.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start doctor
bed_perf
bed_devices 1
head -c 65536 /dev/zero | node 0 control
head -c 65536 /dev/zero | node 0 user
pattern 4096 | node 0 c2h_0
node 0 h2c_0 </dev/null

# check_lines NAME STATUS ARGS... : the .exe's exit status is STATUS and
# every line of $LINES (an extended regular expression each) matches one
# line of its standard output, in order, with nothing else between them.
check_lines() {
  local name=$1 status=$2 dir log got
  shift 2
  bed_cases=$((bed_cases + 1))
  dir=$bed_work/case$bed_cases
  log=$dir/report
  mkdir -p "$dir"
  : >"$log"
  (cd "$dir" && bed_wine "$bed_exe" "$@") </dev/null 2>"$dir/err" | lf >"$dir/out"
  got=${PIPESTATUS[0]}
  local ok=1
  if [ "$got" != "$status" ]; then
    echo "  exit status $got, expected $status" >>"$log"
    ok=0
  fi
  if ! paste -d '\n' <(printf '%s\n' "$LINES") "$dir/out" |
    awk 'NR % 2 == 1 { re = $0; next } $0 !~ "^" re "$" { bad = 1; print "  line " NR / 2 ": " $0 " !~ " re }
         END { exit bad }' >>"$log" ||
    [ "$(wc -l <"$dir/out")" != "$(printf '%s\n' "$LINES" | wc -l)" ]; then
    echo "  standard output:" >>"$log"
    sed 's/^/    /' "$dir/out" >>"$log"
    ok=0
  fi
  bed_verdict "$name" "$ok" "$log"
}

why='the Setup API has no device for the interface'
LINES="PASS device 1 found, using 0: .*
SKIP pci $why
SKIP link $why
SKIP bus $why
SKIP interrupts $why
PASS registers user reads 0x00000000, control reads 0x00000000
PASS h2c_0 4 KiB written in [0-9]+\\.[0-9] us
PASS c2h_0 4 KiB read in [0-9]+\\.[0-9] us
SKIP numa $why
doctor: 4 passed, 0 warnings, 0 failed, 5 skipped"
check_lines "doctor --quick on the card of files: SKIP for what Wine does not say, PASS for the rest" \
  0 doctor --quick
bed_finish
