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
# error lines, and the single round's elapsed-time line after them.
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

# In a loop: the round's FAIL line and the summary of the rounds so far.
bed_stall_arm 0 c2h_0
expect_out <<'EOF_'
Devices found: 1
[1/3] FAIL (0 bytes)
===== Loop Summary =====
Rounds : 0 ok / 1 failed
Total  : 0 bytes in <TIME> s (<RATE> MB/s)
========================

EOF_
check_stalled "a loop whose first read is stuck: FAIL line and summary, then 1" 1 0 c2h_0 \
  c2h_0 read 0 -l 16 -n 3 -t 300

# kdma_perf.exe with 8 requests in flight and a time limit on the stalled
# node. A file does not pend its requests: the first blocks in its call, so
# it is the only one made. The time-limit line comes while it waits; once
# the driver answers (EIO) the run ends, that request failed over the limit
# and the other 7 never made, every one of them told in the JSON.
bed_perf
bed_stall_arm 0 c2h_0
bed_cases=$((bed_cases + 1))
dir=$bed_work/queue
log=$dir/report
mkdir -p "$dir/windows"
: >"$log"
: >"$dir/windows.out"
: >"$dir/windows.err"
(
  cd "$dir/windows" && bed_wine "$bed_exe" run c2h_0 --size 16 --transfers 8 --warmup 0 \
    --iodepth 8 --timeout 300 --interval 1000 --json queue.json </dev/null >"$dir/windows.out" \
    2>"$dir/windows.err"
  echo $? >"$dir/windows.status.new" && mv "$dir/windows.status.new" "$dir/windows.status"
) </dev/null >/dev/null 2>&1 &
runner=$!
ok=1
head_lines="run: c2h_0 (read) on \\\\?\\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}
size 16 B; warm-up transfers 0, then transfers 8; a line every 1000 s
   elapsed s  interval s        MB/s  total MB/s   transfers   failed"
limit_line='Error: ReadFile from device \\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}\c2h_0 did not complete within 300 ms'
{
  bed_wait_until 30 bed_stalled_run_ready "$dir" 3 1 || echo "  the lines did not come within 30 s"
  if [ -f "$dir/windows.status" ]; then
    echo "  the program ended (status $(cat "$dir/windows.status")) before its request was answered"
    ok=0
  elif [ "$(bed_stall_pending 0 c2h_0)" != 1 ]; then
    echo "  $(bed_stall_pending 0 c2h_0) requests waiting on c2h_0, expected 1"
    ok=0
  fi
  printf '%s\n' "$head_lines" | crlf >"$dir/expected.out"
  printf '%s\n' "$limit_line" | crlf >"$dir/expected.err"
  bed_compare "standard output while the request waits" "$dir/expected.out" "$dir/windows.out" ||
    ok=0
  bed_compare "standard error while the request waits" "$dir/expected.err" "$dir/windows.err" ||
    ok=0
  bed_stall_answer 0 c2h_0
  if bed_wait_until 30 test -f "$dir/windows.status"; then
    wait "$runner" 2>/dev/null
    [ "$(cat "$dir/windows.status")" = 1 ] || {
      echo "  exit status $(cat "$dir/windows.status"), expected 1"
      ok=0
    }
  else
    echo "  the program did not end within 30 s of its request being answered"
    ok=0
  fi
  {
    printf '%s\n' "$head_lines"
    printf '%s\n' '<INTERVAL>           0        1' \
      'summary: size 16 B, transfers 0, failed 1, in <TIME> s: <RATE> MB/s, <RATE> transfers/s' \
      'latency: none, no transfer succeeded'
  } | crlf >"$dir/expected.out"
  {
    printf '%s\n' "$limit_line"
    printf '%s\n' 'Error: c2h_0 at 16 B, transfer 1: ReadFile failed with error 21 (the device is not ready) after 0 of 16 bytes' \
      'Stopped at 16 B: a request ran over the 300 ms limit'
  } | crlf >"$dir/expected.err"
  normalize_times <"$dir/windows.out" >"$dir/windows.out.n"
  bed_compare "standard output at the end" "$dir/expected.out" "$dir/windows.out.n" || ok=0
  bed_compare "standard error at the end" "$dir/expected.err" "$dir/windows.err" || ok=0
  /usr/bin/python3 - "$dir/windows/queue.json" <<'EOF_PY' || ok=0
import json, sys
d = json.load(open(sys.argv[1]))
assert (d["timed_out"], d["interrupted"], d["stuck"], d["status"]) == (True, False, False, 1), d
assert d["settings"]["iodepth"] == 8, d["settings"]
(r,) = d["results"]
assert (r["transfers"], r["failed"], r["cancelled"], r["stuck"], r["iodepth"]) == (0, 1, 0, 0, 8), r
f = r["first_failure"]
assert (f["transfer"], f["timed_out"], f["error"], r["complete"]) == (1, True, 21, False), r
EOF_PY
} >>"$log" 2>&1
bed_verdict "kdma_perf --iodepth 8 -t: the one request made waits in its call, the limit line; answered, it fails over the limit in the JSON, then 1" "$ok" "$log"

bed_finish
