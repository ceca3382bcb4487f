#!/usr/bin/env bash
# kdma_perf.exe under Wine on the file-backed card: a sweep and runs on node
# files (their lines, the JSON and CSV they write, the exit status), a node
# that runs out, and the command line. The figures are real time here, so
# they are checked by their format only; each case runs on the Linux build's
# simulated card too. The nodes are positioned once, so each transfer goes
# on where the last one stopped in the node file.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
# A zone half an hour off whole hours (without tzdata, POSIX form): a
# document's start time on the local clock would fall outside the moments
# around its run in UTC.
export TZ=IST-5:30
bed_start perf
bed_perf
bed_devices 1
readonly path='\\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}'
# Every size of the sweep is a multiple of 256 bytes, so every transfer
# starts the pattern afresh in the file: 3 transfers of each of 256 B to
# 4 KiB.
pattern $((3 * (256 + 512 + 1024 + 2048 + 4096))) | node 0 c2h_0
pattern $((22 * 4096)) | node 0 c2h_1
pattern 768 | node 0 c2h_2
node 0 h2c_0 </dev/null
node 0 h2c_1 </dev/null
head -c 65536 /dev/zero | node 0 user

# check_json NAME FILE PYTHON: after a check, the JSON document FILE that the
# .exe wrote (and the Linux program's, when it ran) parses, starts with the
# fields every document starts with, ends with its status, and PYTHON, run
# with the document as `d`, raises nothing. The .exe works the node files as
# a real card, so its document names no card options; the Linux program's
# names the check's. The run started between the moment before the check
# and now, in UTC, whatever the time zone (see TZ).
check_json() {
  local name=$1 file=$2 code=$3 dir=$bed_case_dir ok=1 log=$bed_case_dir/report.$2 side
  bed_cases=$((bed_cases + 1))
  : >"$log"
  for side in windows linux; do
    [ "$side" = linux ] && [ "$bed_case_compared" != 1 ] && continue
    if ! /usr/bin/python3 - "$dir/$side/$file" "$path" "$KDMA_VERSION" "$side" \
      "$bed_case_sim_options" "$bed_case_before" "${bed_case_args[@]}" >>"$log" 2>&1 <<EOF_PY; then
import datetime, json, re, sys
d = json.load(open(sys.argv[1]))
device, version, side, card, before = sys.argv[2:7]
words = sys.argv[7:]
def figures(r):
    assert isinstance(r["seconds"], float) and r["seconds"] > 0, r
    assert r["mb_per_s"] > 0 and r["transfers_per_s"] > 0, r
    l = r["latency_us"]
    assert list(l) == ["min", "p50", "p90", "p99", "p999", "max", "mean"], l
    assert 0 < l["min"] <= l["p50"] <= l["p90"] <= l["p99"] <= l["p999"] <= l["max"], l
    assert l["min"] <= l["mean"] <= l["max"], l
shared = ["tool", "version", "command", "device", "started", "host", "command_line", "card"]
assert list(d)[:len(shared)] == shared and list(d)[-1] == "status", list(d)
assert (d["tool"], d["version"], d["command"], d["device"]) == (
    "kdma_perf", version, words[0], device), d
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", d["started"]), d["started"]
assert before <= d["started"] <= now, (before, d["started"], now)
assert isinstance(d["host"], str) and d["host"], d["host"]
assert d["command_line"] == ["kdma_perf"] + words, d["command_line"]
assert d["card"] == (None if side == "windows" else card.split()), d["card"]
$code
EOF_PY
      echo "  $side: $file fails its check (above)" >>"$log"
      ok=0
    fi
  done
  bed_verdict "$name" "$ok" "$log"
}

# check_csv NAME FILE SIZES: FILE has the header and a complete row per size,
# in this order.
check_csv() {
  local name=$1 file=$2 sizes=$3 dir=$bed_case_dir ok=1 log=$bed_case_dir/report.$2 side got
  bed_cases=$((bed_cases + 1))
  : >"$log"
  for side in windows linux; do
    [ "$side" = linux ] && [ "$bed_case_compared" != 1 ] && continue
    if [ "$(head -n 1 "$dir/$side/$file")" != "size,transfers,failed,mismatches,bytes,warmup_failed,seconds,mb_per_s,transfers_per_s,latency_min_us,latency_p50_us,latency_p90_us,latency_p99_us,latency_p999_us,latency_max_us,latency_mean_us,complete" ]; then
      echo "  $side: the header of $file is $(head -n 1 "$dir/$side/$file")" >>"$log"
      ok=0
    fi
    got=$(tail -n +2 "$dir/$side/$file" |
      awk -F, 'NF == 17 && $17 == "1" && $7 ~ /^[0-9]+\.[0-9]+$/ { print $1 } NF != 17 { print "bad" }' |
      tr '\n' ' ')
    if [ "$got" != "$sizes " ]; then
      echo "  $side: rows of $file for sizes: $got (expected $sizes)" >>"$log"
      ok=0
    fi
  done
  bed_verdict "$name" "$ok" "$log"
}

# check_log NAME FILE TYPE: the JSON Lines log FILE that the .exe wrote (and
# the Linux program's) is a whole object a line, each ending in LF alone,
# the start first, the end last with status 0, and TYPE lines between.
check_log() {
  local name=$1 file=$2 type=$3 dir=$bed_case_dir ok=1 log=$bed_case_dir/report.$2 side
  bed_cases=$((bed_cases + 1))
  : >"$log"
  for side in windows linux; do
    [ "$side" = linux ] && [ "$bed_case_compared" != 1 ] && continue
    if ! /usr/bin/python3 - "$dir/$side/$file" "$type" >>"$log" 2>&1 <<'EOF_PY'; then
import json, sys
data = open(sys.argv[1], "rb").read()
assert data.endswith(b"\n") and b"\r" not in data, data[-80:]
lines = [json.loads(line) for line in data.decode().splitlines()]
types = [line["type"] for line in lines]
assert types[0] == "start" and types[-1] == "end", types
assert set(types[1:-1]) == {sys.argv[2]}, types
assert lines[-1]["status"] == 0 and lines[0]["command_line"][0] == "kdma_perf", lines[-1]
EOF_PY
      echo "  $side: $file fails its check (above)" >>"$log"
      ok=0
    fi
    if [ -x /usr/bin/promtool ] && ! /usr/bin/promtool check metrics <"$dir/$side/${file%.log}.prom" >>"$log" 2>&1; then
      echo "  $side: promtool refuses ${file%.log}.prom (above)" >>"$log"
      ok=0
    fi
  done
  bed_verdict "$name" "$ok" "$log"
}

row_head='      size   transfers        MB/s   transfers/s      min us      p50 us      p99 us    p99.9 us      max us   failed'

expect_out <<EOF_
sweep: c2h_0 (read) on $path
sizes 256 B to 4 KiB, 1 per doubling; per size: warm-up transfers 1, then transfers 2
$row_head
     256 B           2 <FIGURES>        0
     512 B           2 <FIGURES>        0
     1 KiB           2 <FIGURES>        0
     2 KiB           2 <FIGURES>        0
     4 KiB           2 <FIGURES>        0
model: <MODEL>
EOF_
expect_err </dev/null
check "a verified sweep of 256 B to 4 KiB: a row per size, the model, 0" 0 "" \
  sweep c2h_0 --min 256 --max 4Ki --transfers 2 --warmup 1 --verify --json sweep.json \
  --csv sweep.csv
check_json "the sweep's JSON: every key, a result per size, figures of the right form" \
  sweep.json '
assert list(d)[len(shared):] == ["node", "node_path", "direction", "settings", "results",
    "model", "interrupted", "timed_out", "stuck", "error", "status"], list(d)
assert d["node_path"] == device + "\\c2h_0", d
assert (d["node"], d["direction"]) == ("c2h_0", "read"), d
s = d["settings"]
assert (s["min"], s["max"], s["steps"], s["transfers"], s["warmup"], s["verify"]) == \
    (256, 4096, 1, 2, 1, True), s
assert [r["size"] for r in d["results"]] == [256, 512, 1024, 2048, 4096], d["results"]
for r in d["results"]:
    assert (r["transfers"], r["failed"], r["mismatches"], r["bytes"], r["complete"]) == \
        (2, 0, 0, 2 * r["size"], True), r
    figures(r)
m = d["model"]
assert isinstance(m["fitted"], bool), m
if m["fitted"]:
    assert m["bandwidth_mb_per_s"] > 0 and m["overhead_us"] >= 0, m
else:
    assert isinstance(m["reason"], str), m
assert (d["interrupted"], d["timed_out"], d["stuck"], d["error"], d["status"]) == \
    (False, False, False, None, 0), d'
check_csv "the sweep's CSV: the header and a row per size" sweep.csv "256 512 1024 2048 4096"

expect_out <<EOF_
run: c2h_1 (read) on $path
size 4 KiB; warm-up transfers 2, then transfers 20; a line every 1000 s
   elapsed s  interval s        MB/s  total MB/s   transfers   failed
<INTERVAL>          20        0
summary: size 4 KiB, transfers 20, failed 0, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
latency: <LATENCY>
EOF_
check "a verified run of 4 KiB: the summary and its latencies, 0" 0 "" \
  run c2h_1 --size 4Ki --transfers 20 --warmup 2 --interval 1000 --verify --json run.json
check_json "the run's JSON: one result, its last interval the whole run" run.json '
assert list(d)[len(shared):] == ["node", "node_path", "direction", "settings", "results",
    "intervals", "interrupted", "timed_out", "stuck", "error", "status"], list(d)
assert (d["command"], d["node"], d["status"], len(d["intervals"])) == ("run", "c2h_1", 0, 1), d
assert (d["intervals"][0]["total_transfers"], d["intervals"][0]["total_bytes"]) == (20, 20 * 4096), d
assert (d["settings"]["size"], d["settings"]["interval"]) == (4096, 1000.0), d["settings"]
(r,) = d["results"]
assert (r["size"], r["transfers"], r["failed"], r["bytes"]) == (4096, 20, 0, 20 * 4096), r
figures(r)'

expect_out <<EOF_
run: h2c_0 (write) on $path
size 1 KiB; warm-up transfers 1, then transfers 3; a line every 1000 s
   elapsed s  interval s        MB/s  total MB/s   transfers   failed
<INTERVAL>           3        0
summary: size 1 KiB, transfers 3, failed 0, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
latency: <LATENCY>
EOF_
check "a write run: the summary, 0" 0 "" run h2c_0 --size 1Ki --transfers 3 --warmup 1 \
  --interval 1000
check_node "the node file got the pattern of every transfer" 0 h2c_0 < <(for _ in 1 2 3 4; do
  pattern 1024
done)

expect_out <<EOF_
run: c2h_1 (read), h2c_1 (write) on $path
size 4 KiB; warm-up transfers 1, then transfers 4; a line every 1000 s
   elapsed s   read MB/s  write MB/s  total MB/s   transfers   failed
<INTERVAL>           8        0
job c2h_1 (read): size 4 KiB, transfers 4, failed 0, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
  latency: <LATENCY>
job h2c_1 (write): size 4 KiB, transfers 4, failed 0, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
  latency: <LATENCY>
read, 1 job: transfers 4, failed 0: <RATE> MB/s, <RATE> transfers/s
  latency: <LATENCY>
write, 1 job: transfers 4, failed 0: <RATE> MB/s, <RATE> transfers/s
  latency: <LATENCY>
total, 2 jobs: transfers 8, failed 0: <RATE> MB/s, <RATE> transfers/s
  latency: <LATENCY>
EOF_
expect_err <<'EOF_'
Warning: --verify applies to c2h reads; ignored for h2c_1
EOF_
check "a run of two node files at once: a job each, their aggregate, 0" 0 "" \
  run c2h_1,h2c_1 --size 4Ki --transfers 4 --warmup 1 --interval 1000 --verify --json jobs.json
check_json "the JSON of the two jobs and their aggregate" jobs.json '
assert list(d)[len(shared):] == ["nodes", "settings", "jobs", "aggregate", "intervals",
    "interrupted", "timed_out", "stuck", "error", "status"], list(d)
assert (d["command"], d["nodes"], d["status"], len(d["intervals"])) == ("run", ["c2h_1", "h2c_1"], 0, 1), d
assert d["intervals"][0]["total_transfers"] == 8, d
assert [j["node_path"] for j in d["jobs"]] == [device + "\\c2h_1", device + "\\h2c_1"], d["jobs"]
for j, direction in zip(d["jobs"], ["read", "write"]):
    assert (j["direction"], j["transfers"], j["failed"], j["bytes"]) == (direction, 4, 0, 4 * 4096), j
    figures(j)
a = d["aggregate"]
assert (a["read"]["jobs"], a["write"]["jobs"], a["total"]["jobs"], a["total"]["transfers"]) == (1, 1, 2, 8), a
figures(a["total"])
assert abs(a["total"]["mb_per_s"] - d["jobs"][0]["mb_per_s"] - d["jobs"][1]["mb_per_s"]) < 1e-6 * a["total"]["mb_per_s"], a'
check_node "the written node file got the pattern of every transfer" 0 h2c_1 < <(for _ in 1 2 3 4 5; do
  pattern 4096
done)
expect_err </dev/null

expect_out <<EOF_
sweep: c2h_2 (read) on $path
sizes 256 B to 256 B, 1 per doubling; per size: warm-up transfers 0, then transfers 5
$row_head
     256 B           3 <FIGURES>        2
model: <MODEL>
EOF_
expect_err <<EOF_
Error: c2h_2 at 256 B, transfer 4: an empty completion after 0 of 256 bytes
EOF_
check "the node runs out after 3 transfers: 2 failed, the first shown, 1" 1 \
  "--reads c2h_2=256,256,256,0,0" \
  sweep c2h_2 --min 256 --max 256 --transfers 5 --warmup 0 --json out.json
check_json "the JSON of the failed transfers" out.json '
(r,) = d["results"]
assert (r["transfers"], r["failed"], r["bytes"], d["status"]) == (3, 2, 768, 1), d
assert r["first_failure"] == {"warmup": False, "transfer": 4, "bytes": 0, "error": 0,
    "timed_out": False, "over_reported": False, "mismatched_bytes": 0,
    "first_mismatch": None}, r["first_failure"]'

# Requests in flight on node files: the node opened again for overlapped
# requests, each completing through the completion port, those past the
# file's end as empty completions, as a request alone meets it.
expect_out <<EOF_
run: c2h_1 (read) on $path
size 4 KiB; warm-up transfers 0, then transfers 16; a line every 1000 s
   elapsed s  interval s        MB/s  total MB/s   transfers   failed
<INTERVAL>          16        0
summary: size 4 KiB, transfers 16, failed 0, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
latency: <LATENCY>
EOF_
expect_err </dev/null
check "a verified run with 8 requests in flight: the summary, no word of depth 1, 0" 0 "" \
  run c2h_1 --size 4Ki --transfers 16 --warmup 0 --iodepth 8 --interval 1000 --verify \
  --json queue.json
check_json "the JSON of the run in flight: every transfer counted at depth 8" queue.json '
assert d["settings"]["iodepth"] == 8, d["settings"]
(r,) = d["results"]
assert (r["transfers"], r["failed"], r["mismatches"], r["bytes"]) == (16, 0, 0, 16 * 4096), r
assert (r["iodepth"], r["cancelled"], r["stuck"], d["status"]) == (8, 0, 0, 0), r
figures(r)'

expect_out <<EOF_
run: c2h_2 (read) on $path
size 256 B; warm-up transfers 0, then transfers 5; a line every 1000 s
   elapsed s  interval s        MB/s  total MB/s   transfers   failed
<INTERVAL>           3        2
summary: size 256 B, transfers 3, failed 2, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
latency: <LATENCY>
EOF_
expect_err <<EOF_
Error: c2h_2 at 256 B, transfer 4: an empty completion after 0 of 256 bytes
EOF_
check "4 in flight on a node file that runs out after 3: 2 empty completions, 1" 1 \
  "--reads c2h_2=256,256,256,0,0" \
  run c2h_2 --size 256 --transfers 5 --warmup 0 --iodepth 4 --interval 1000 --json eof.json
check_json "the JSON of the run out of data: each of the 5 requests told" eof.json '
(r,) = d["results"]
assert (r["transfers"], r["failed"], r["bytes"], r["iodepth"]) == (3, 2, 768, 4), r
assert (r["cancelled"], r["stuck"], r["first_failure"]["transfer"]) == (0, 0, 4), r'

expect_out <<<"kdma_perf $KDMA_VERSION"
expect_err </dev/null
check "--version: the project's version, 0" 0 "" --version
expect_out < <("$KDMA_SIM" -- perf sweep --help)
check "sweep --help: the command's help, 0" 0 "" sweep --help
check "sweep /?: the command's help, 0" 0 "" sweep '/?'
expect_out < <("$KDMA_SIM" -- perf --help)
check "/?: the program's help, 0" 0 "" '/?'
check "-?: the program's help, 0" 0 "" '-?'

expect_out </dev/null
expect_err <<'EOF_'
Error: sweep needs its NODE
Run with --help for more information.
EOF_
check "no NODE: the cause and the hint, 2" 2 "" sweep
expect_err <<'EOF_'
Error: --min: 0 is not a size from 1 to 4294967295 bytes (k, M, G: 1000s; Ki, Mi, Gi: 1024s; 0x hex)
Run with --help for more information.
EOF_
check "--min 0: the cause and the hint, 2" 2 "" sweep c2h_0 --min 0
expect_err <<'EOF_'
Error: --address: -1 is not a whole number from 0 to 18446744073709551615
Run with --help for more information.
EOF_
check "a negative --address: the cause and the hint, 2" 2 "" sweep c2h_0 --address -1
expect_err <<'EOF_'
Error: sweep has no option --bogus
Run with --help for more information.
EOF_
check "an unknown option: the cause and the hint, 2" 2 "" sweep c2h_0 --bogus
expect_err <<EOF_
Error: cannot open $path\\c2h_3: error 2 (the file or node does not exist)
EOF_
check "a node with no file: the open error, 2" 2 "-" sweep c2h_3

# memtest on a node file, which reads back what was written at the same
# offset: every pattern passes, the lines the same as the simulated card's.
expect_out <<EOF_
memtest: user on $path
offset 0x1000, size 4 KiB, passes 2, seed 0x5; patterns walking-ones,walking-zeros,address,random
walking-ones   pass 1: 0 mismatching bytes so far, <RATE> MB/s
walking-zeros  pass 1: 0 mismatching bytes so far, <RATE> MB/s
address        pass 1: 0 mismatching bytes so far, <RATE> MB/s
random         pass 1: 0 mismatching bytes so far, <RATE> MB/s
walking-ones   pass 2: 0 mismatching bytes so far, <RATE> MB/s
walking-zeros  pass 2: 0 mismatching bytes so far, <RATE> MB/s
address        pass 2: 0 mismatching bytes so far, <RATE> MB/s
random         pass 2: 0 mismatching bytes so far, <RATE> MB/s
walking-ones   PASS, 0 mismatching bytes
walking-zeros  PASS, 0 mismatching bytes
address        PASS, 0 mismatching bytes
random         PASS, 0 mismatching bytes
memtest: PASS, 4 of 4 patterns passed, 0 mismatching bytes; replay with --seed 0x5
EOF_
expect_err </dev/null
check "memtest of 4 KiB of user, two passes: every pattern passes, 0" 0 "" \
  memtest user --offset 0x1000 --size 4Ki --passes 2 --seed 5 --json memtest.json
check_json "memtest's JSON: a passed entry per pattern" memtest.json '
assert (d["command"], d["node"], d["seed"], d["status"], d["mismatches"]) == \
    ("memtest", "user", 5, 0, 0), d
assert [p["name"] for p in d["patterns"]] == ["walking-ones", "walking-zeros", "address",
    "random"], d["patterns"]
assert all(p["passed"] and p["first_mismatches"] == [] for p in d["patterns"]), d["patterns"]'
expect_out </dev/null
expect_err </dev/null
check "memtest with --log and --metrics, quiet: nothing printed, 0" 0 "" \
  memtest user --size 4Ki --log memtest.log --metrics memtest.prom --quiet
check_log "memtest's log: the start, a line per pass, the end; its metrics pass promtool" \
  memtest.log pass

# record of a node file unbuffered: chunks of 4 KiB straight to the disk,
# the last, shorter one through the cache; the file holds every byte, and
# played back unbuffered it reaches the node file whole.
expect_out </dev/null
expect_err </dev/null
check "record of 20000 bytes unbuffered and verified, quiet: nothing printed, 0" 0 "" \
  record c2h_1 capture.bin --size 20000 --chunk 4Ki --direct --verify --quiet
check_file "the recording holds the node's 20000 bytes" capture.bin < <(pattern 20000)
node 0 h2c_0 </dev/null
pattern 20000 | put capture.bin
check "replay of the recording unbuffered, quiet: 0" 0 "" \
  replay capture.bin h2c_0 --chunk 4Ki --direct --quiet
check_node "the node file got the recording whole" 0 h2c_0 < <(pattern 20000)

bed_finish
