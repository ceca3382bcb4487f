#!/usr/bin/env bash
# kdma_sim.exe under Wine: the simulated card built for Windows, as the zip
# ships it for trying the programs without a card. kdma_rw's command lines
# and kdma_perf's (after perf) on it print what this host's kdma_sim prints
# for the same arguments, CR LF line ends apart; --memory-dir keeps the
# card's memory in a folder named in Greek script from run to run; and a
# result document kdma_perf writes to standard output is byte for byte the
# file it writes (LF line ends), though standard output is a text stream.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start sim
bed_sim
readonly path='\\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}'
readonly link=(--rate 1000 --latency-us 4)

# ---- kdma_rw's command lines ----------------------------------------------------
expect_out <<EOF_
Devices found: 1
[KDMA] 0x00000040 bytes received, total 0x00000040 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
0x0010:  10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f     ................
0x0020:  20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f      !"#\$%&'()*+,-./
0x0030:  30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f     0123456789:;<=>?
VERIFY: PASS (64 bytes checked)
64 bytes transferred in <TIME>s
EOF_
expect_err </dev/null
check "a verified read of the loopback pattern: PASS, 0" 0 = -- c2h_0 read 0 -l 64 --verify

expect_out <<EOF_
Devices found: 1
4 bytes written
4 bytes transferred in <TIME>s
EOF_
check "a write of four bytes" 0 = -- h2c_0 write 0 0x11 0x22 0x33 0x44

expect_out <<EOF_
Devices found: 1
[KDMA] 0x00000010 bytes received, total 0x00000010 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03 04 ff 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
VERIFY: FAIL (1 mismatches, first at offset 0x5: expected 0x05, got 0xff)
16 bytes transferred in <TIME>s
EOF_
check "a card option before --: a wrong byte fails the check, 1" 1 = \
  --corrupt c2h_0=5:0xff -- c2h_0 read 0 -l 16 --verify

expect_out <<<'Devices found: 1'
expect_err <<'EOF_'
Error opening device, win32 error code: 32
  (error 32: the node is open in another program)
EOF_
check "a node in use: error 32 and its meaning, -1" 255 = --open-error c2h_0=32 -- c2h_0 read 0

# ---- kdma_perf's ------------------------------------------------------------------
# On real time a run's transfer count is what the machine managed: it
# becomes a placeholder too.
# shellcheck disable=SC2317 # called through bed_figures
sim_run_figures() {
  normalize_perf_figures | sed -E -e 's/^<INTERVAL> +[0-9]+ /<INTERVAL> <COUNT> /' \
    -e 's/^(summary: size [^,]*, transfers )[0-9]+,/\1<COUNT>,/'
}
bed_figures=sim_run_figures
expect_out <<EOF_
run: c2h_0 (read) on $path
size 1 MiB; warm-up transfers 8, then transfers for 0.1 s; a line every 1 s
   elapsed s  interval s        MB/s  total MB/s   transfers   failed
<INTERVAL> <COUNT>        0
summary: size 1 MiB, transfers <COUNT>, failed 0, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
latency: <LATENCY>
EOF_
expect_err </dev/null
check "perf run for a tenth of a second on real time, 0" 0 = -- perf run c2h_0 --time 0.1
bed_figures=normalize_perf_figures

# The human lines of a run whose documents go to standard output, on
# standard error.
run_lines() {
  cat <<EOF_
run: c2h_0 (read) on $path
size 4 KiB; warm-up transfers 8, then transfers 10; a line every 1 s
   elapsed s  interval s        MB/s  total MB/s   transfers   failed
<INTERVAL>          10        0
summary: size 4 KiB, transfers 10, failed 0, in <TIME> s: <RATE> MB/s, <RATE> transfers/s
latency: <LATENCY>
EOF_
}
expect_err </dev/null
expect_out < <(run_lines)
check "perf run of 10 transfers on simulated time, 0" 0 = \
  "${link[@]}" -- perf run c2h_0 --transfers 10 --size 4Ki

# ---- A result document on standard output is the file's bytes -------------------
# On simulated time the figures are exact, so two runs write the same
# document; the one sent to standard output must arrive as the file holds
# it, without a CR before each LF.
run=("${link[@]}" -- perf run c2h_0 --transfers 10 --size 4Ki)

# bed_same NAME A B [WHY]: a verdict that files A and B hold the same bytes.
bed_same() {
  local log=$bed_work/report.same.$bed_cases ok=1
  bed_cases=$((bed_cases + 1))
  : >"$log"
  cmp -s "$2" "$3" || { echo "  ${4:-they differ}" >"$log"; ok=0; }
  bed_verdict "$1" "$ok" "$log"
}

csv=$bed_work/run.csv
{
  printf '%s\n' 'size,transfers,failed,mismatches,bytes,warmup_failed,seconds,mb_per_s,transfers_per_s,latency_min_us,latency_p50_us,latency_p90_us,latency_p99_us,latency_p999_us,latency_max_us,latency_mean_us,complete'
  printf '%s\n' '4096,10,0,0,40960,0,0.000080960,505.928854,123517.787,8.096,8.096,8.096,8.096,8.096,8.096,8.096,1'
} >"$csv"
expect_out < <(run_lines)
expect_err </dev/null
check "--csv FILE: the run's lines on standard output, 0" 0 = "${run[@]}" --csv run.csv
check_file "the CSV file: LF line ends" run.csv <"$csv"
csv_file=$bed_case_dir/windows/run.csv
expect_out_bytes <"$csv"
expect_err < <(run_lines)
check "--csv -: the CSV on standard output, the lines on standard error" 0 = "${run[@]}" --csv -
bed_same "--csv - > a writes byte for byte what --csv b writes" "$csv_file" \
  "$bed_case_dir/windows.out" "the output of --csv - differs from the file of --csv run.csv"

# The JSON document records where it went: "-" in place of the file's name,
# in its settings and its command line, is the one difference between the
# two, apart from what differs from run to run and machine to machine: the
# time it started and the host's name (Windows gives its computer name in
# capitals), which become placeholders when they are of their form.
# shellcheck disable=SC2317 # called through bed_figures
mask_run_fields() {
  sed -E -e 's/^(  "started": )"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"/\1"<STARTED>"/' \
    -e 's/^(  "host": )"([^"\\]|\\.)+"/\1"<HOST>"/'
}
# shellcheck disable=SC2317 # called through bed_figures
sim_json_figures() { normalize_perf_figures | mask_run_fields; }
expect_out < <(run_lines)
expect_err </dev/null
check "--json FILE" 0 = "${run[@]}" --json run.json
json_file=$bed_case_dir/windows/run.json
[ "$(grep -c -x -e '    "json": "run.json",' -e '    "run.json"' "$json_file")" = 2 ] ||
  bed_abort "the JSON of --json run.json does not name its file once in its settings and once last on its command line"
sed -e 's/^    "json": "run.json",$/    "json": "-",/' \
  -e '/^  "command_line": \[$/,/^  \],$/s/^    "run.json"$/    "-"/' "$json_file" |
  mask_run_fields >"$bed_work/run.json"
expect_out_bytes <"$bed_work/run.json"
expect_err < <(run_lines)
bed_figures=sim_json_figures
check "--json -: the JSON on standard output" 0 = "${run[@]}" --json -
bed_figures=normalize_perf_figures
mask_run_fields <"$bed_case_dir/windows.out" >"$bed_case_dir/windows.out.masked"
bed_same "--json - > a writes byte for byte what --json b writes, its own name apart" \
  "$bed_work/run.json" "$bed_case_dir/windows.out.masked" \
  "the output of --json - differs from the file of --json run.json"

# ---- kdma_sim.exe's own help, and kdma_rw's usage through it -----------------------
# The help as Windows users ask for it, and as the other systems' do; the
# usage after a bad command line shows the "--" the command line needs.
expect_out < <("$KDMA_SIM" --help)
expect_err </dev/null
for help in '/?' '-?' --help; do
  check "kdma_sim.exe $help: its help, 0" 0 = "$help"
done
expect_out < <(usage_text | sed 's/^<PROG> /<PROG> [CARD OPTIONS] -- /')
expect_err <<<'Error: the direction must be read or write, not <raed>'
check "a bad command line after --: the usage text with its --, 255" 255 = -- c2h_0 raed 0

# ---- The card's memory kept in a folder -----------------------------------------
# Two runs in one folder: the second reads what the first wrote, from the
# files the first made (zero-filled at the nodes' sizes) in a folder named
# in Greek script, which the first run made too. The Linux build does the
# same in a folder of its own.
readonly card='κάρτα'
mem=$bed_work/memory
mkdir -p "$mem/windows" "$mem/linux"
log=$mem/report
: >"$log"
ok=1
for side in windows linux; do
  for step in "user write 0x100 0x11 0x22" "user read 0x100 -l 2"; do
    read -r -a words <<<"$step"
    if [ "$side" = windows ]; then
      (cd "$mem/windows" && bed_wine "$KDMA_SIM_EXE" --memory-dir "$card" -- "${words[@]}")
    else
      (cd "$mem/linux" && exec -a "$PROG" "$KDMA_SIM" --memory-dir "$card" -- "${words[@]}")
    fi </dev/null >"$mem/$side.out" 2>&1 || { echo "  $side: $step ended with $?" >>"$log"; ok=0; }
  done
done
listing=$(cd "$mem/windows" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
[ "$listing" = "$card $card/.lock $card/control $card/user " ] ||
  { echo "  the folder holds: $listing" >>"$log"; ok=0; }
normalize_times <"$mem/windows.out" | lf >"$mem/windows.out.n"
normalize_times <"$mem/linux.out" >"$mem/linux.out.n"
grep -q -x '0x0100:  11 22  *\."  *' "$mem/linux.out.n" ||
  { echo "  the read did not give 11 22:"; cat "$mem/linux.out.n"; ok=0; } >>"$log"
bed_compare "the read's output (Windows, then Linux)" "$mem/windows.out.n" "$mem/linux.out.n" \
  >>"$log" || ok=0
{ head -c 256 /dev/zero; printf '\021\042'; head -c $(((1 << 20) - 258)) /dev/zero; } \
  >"$mem/user.expected"
for side in windows linux; do
  cmp -s "$mem/user.expected" "$mem/$side/$card/user" ||
    { echo "  $side: $card/user is not 1 MiB of zeros with 11 22 at 0x100" >>"$log"; ok=0; }
  head -c 65536 /dev/zero | cmp -s - "$mem/$side/$card/control" ||
    { echo "  $side: $card/control is not 64 KiB of zeros" >>"$log"; ok=0; }
done
bed_cases=$((bed_cases + 1))
bed_verdict "--memory-dir $card: made, and the card's memory kept from run to run" "$ok" "$log"

bed_finish
