#!/usr/bin/env bash
# The built programs under valgrind's memcheck, for a handful of runs: the
# main uses and a failure at each setup phase. A run fails on any invalid
# access, any definite or indirect leak, or an exit status or line other than
# the one the run must end with.
#   valgrind_memcheck.sh VALGRIND KDMA_RW KDMA_SIM
set -uo pipefail
valgrind=$1
kdma_rw=$(realpath "$2")
kdma_sim=$(realpath "$3")

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
head -c 100 /dev/urandom >in.bin
# kdma_rw reaches the system's card: on Linux, the node files of
# KDMA_DEVICE_DIR, here a card of files with the loopback pattern on c2h_0.
mkdir card
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done >pattern.bin
for i in $(seq 16); do cat pattern.bin; done >card/card0_c2h_0
ln -s /dev/null card/card0_h2c_0
export KDMA_DEVICE_DIR="$dir/card"

passed=0
failed=0

# run NAME STATUS LINE PROGRAM ARGS...: LINE must appear on standard output
# or error.
run() {
  local name=$1 want_status=$2 want_line=$3
  shift 3
  local started=$SECONDS
  rm -f memcheck.log
  "$valgrind" -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --log-file=memcheck.log "$@" >out.txt 2>err.txt
  local status=$?
  local problem=""
  if [ -s memcheck.log ] || [ "$status" -eq 99 ]; then
    problem="memcheck reported errors"
  elif [ "$status" -ne "$want_status" ]; then
    problem="exit status $status, expected $want_status"
  elif ! grep -qF -- "$want_line" out.txt err.txt; then
    problem="no line: $want_line"
  fi
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
    echo "ok   $name ($((SECONDS - started)) s)"
  else
    failed=$((failed + 1))
    echo "FAIL $name: $problem"
    echo "  command: $*"
    [ -f memcheck.log ] && sed 's/^/  memcheck: /' memcheck.log
    sed 's/^/  stdout: /' out.txt | head -20
    sed 's/^/  stderr: /' err.txt | head -20
  fi
}

run "single read, dump to a file" 0 "100 bytes transferred in" \
  "$kdma_rw" c2h_0 read 0 -l 100 -f dump.txt
dump_lines=$( (wc -l <dump.txt) 2>/dev/null || echo 0)
if [ "$dump_lines" -ne 7 ]; then
  failed=$((failed + 1))
  echo "FAIL single read, dump to a file: dump.txt has $dump_lines lines, expected 7"
fi
run "verified loop" 0 "Rounds : 20 ok / 0 failed" \
  "$kdma_sim" --latency-us 1 -- c2h_0 read 0 -l 4096 -n 20 --verify
run "write from a file" 0 "100 bytes written" \
  "$kdma_rw" h2c_0 write 0 -f in.bin -v
run "a failing round" 1 "Warning: underflow -- received 10 of 16 bytes." \
  "$kdma_sim" --reads c2h_0=10,0 -- c2h_0 read 0 -l 16
run "bad command line" 255 "usage:" \
  "$kdma_rw" h2c_0 write 0 -x 1 2
run "alignment not a power of two" 255 "Error: alignment 3 is not a power of two" \
  "$kdma_rw" h2c_0 write 0 -a 3 1 2
run "no device" 255 "Devices found: 0" \
  "$kdma_sim" --devices 0 -- c2h_0 read 0
run "enumeration cannot start" 255 "GetDevices INVALID_HANDLE_VALUE" \
  "$kdma_sim" --no-enumeration -- c2h_0 read 0 -f never.txt
run "open error" 255 "Error opening device, win32 error code: 2" \
  "$kdma_rw" c2h_9 read 0 -f never.txt
run "seek error" 255 "Error setting file pointer, win32 error code: 131" \
  "$kdma_rw" h2c_0 write 0xFFFFFFFFFFFFFFFF 1 2 3
run "no host buffer" 255 "Error allocating 100 bytes of memory, error code: 8" \
  "$kdma_sim" --alloc-limit 99 -- h2c_0 write 0 -f in.bin
run "input file missing" 255 "Could not open file <missing.bin>" \
  "$kdma_rw" h2c_0 write 0 -f missing.bin
run "no data" 255 "Error! No valid data given!" \
  "$kdma_rw" h2c_0 write 0

# kdma_perf, through kdma_sim.
run "perf: a sweep with every result file" 0 "model: t0 = 4.000 us per request" \
  "$kdma_sim" --rate 1000 --latency-us 4 -- perf sweep c2h_0 --max 64Ki --transfers 3 \
  --json sweep.json --csv sweep.csv --plot sweep.svg
run "perf: a verified run with failed and corrupt transfers" 1 \
  "summary: size 4 KiB, transfers 0, failed 6" \
  "$kdma_sim" --rate 1000 --reads c2h_0=e31,10,0 --corrupt c2h_0=3000:1 -- perf run c2h_0 \
  --size 4Ki --transfers 6 --warmup 0 --verify --interval 0.001 --json run.json
run "perf: a request over its limit" 1 "Stopped at 64 B: a request ran over the 100 ms limit" \
  "$kdma_sim" --reads c2h_0=hang -- perf sweep c2h_0 --warmup 0 --timeout 100 --json t.json
run "perf: bad command line" 2 "Error: --min: 0 is not a size from 1 to 4294967295 bytes" \
  "$kdma_sim" -- perf sweep c2h_0 --min 0
run "perf: no host buffer" 2 "Error: cannot allocate a host buffer of 67108864 bytes" \
  "$kdma_sim" --alloc-limit 99 -- perf sweep c2h_0 --json never.json
run "perf: memtest of a stuck cell with its JSON and JUnit" 1 \
  "pass 1 at 0x101: expected 0x01, got 0x5a, differing 0x5b (bits 0,1,3,4,6)" \
  "$kdma_sim" --corrupt user=0x101:0x5a -- perf memtest user --size 4Ki --json m.json \
  --junit m.xml
run "perf: a loopback with a corrupted byte" 1 "loopback: FAIL, 9 of 10 blocks back as sent" \
  "$kdma_sim" --loopback h2c_0=c2h_0 --loopback-depth 3000 --corrupt c2h_0=5000:0 -- perf \
  loopback h2c_0:c2h_0 --count 10 --size 4Ki --json l.json --junit l.xml
run "perf: a loopback whose card returns nothing" 1 "Stopped after 1 blocks written, 0 read back" \
  "$kdma_sim" --loopback h2c_0=c2h_0 --loopback-depth 4096 --reads c2h_0=hang -- perf \
  loopback h2c_0:c2h_0 --count 3 --size 4Ki --timeout 100

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
