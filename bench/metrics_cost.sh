#!/usr/bin/env bash
# What watching a run costs: kdma_perf run of 64-byte reads at --interval 1
# with --log and --metrics (a JSON line and a whole new metrics file every
# second) against the same run without them, in processor time (user + sys)
# of the same number of transfers, some 10 s of them. The transfers are
# reads of /dev/zero through the Linux backend, on a card whose c2h_0 is a
# link to it (KDMA_DEVICE_DIR); where kdma_perf does not take that backend,
# reads of the simulated card through kdma_sim. Each is run RUNS times
# (default 9), alternately; the median of the runs' ratios counts. Target:
# within 2% (ratio at most 1.02). SECONDS_PER_RUN (default 10) sets the
# length of a run.
#
# On a busy machine the runs' own spread is wider than the cost: the cost
# of one line or one file, where nothing else varies, is bench/log_cost.sh's.
# Timings inform: the script fails only when a run fails.
#   bash bench/metrics_cost.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
perf="$build/src/kdma_perf"
sim="$build/src/kdma_sim"
runs="${RUNS:-9}"
seconds="${SECONDS_PER_RUN:-10}"

[ -x "$perf" ] || { echo "missing: $perf (build the bench preset)" >&2; exit 2; }
if ! "$perf" run --help | grep -q -- '--metrics'; then
  echo "kdma_perf: no --metrics in this build, nothing to measure"
  exit 0
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_metrics_cost.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

mkdir "$work/card"
ln -s /dev/zero "$work/card/bench0_c2h_0"
export KDMA_DEVICE_DIR="$work/card"
if "$perf" run c2h_0 --size 64 --transfers 1 --warmup 0 --quiet --json - 2>/dev/null |
    grep -qF "\"device\": \"$work/card/bench0\""; then
  program=("$perf"); card="/dev/zero through the Linux backend"
else
  [ -x "$sim" ] || { echo "missing: $sim (build the bench preset)" >&2; exit 2; }
  program=("$sim" -- perf); card="the simulated card (kdma_sim)"
fi

# The transfers of some SECONDS_PER_RUN seconds, from a run of one second.
"${program[@]}" run c2h_0 --size 64 --time 1 --quiet --json "$work/rate.json" >/dev/null
transfers="$(python3 -c 'import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
print(int(result["transfers_per_s"] * float(sys.argv[2])))' "$work/rate.json" "$seconds")"

plain=(); watched=(); ratios=()
for ((i = 1; i <= runs; i++)); do
  measure "${program[@]}" run c2h_0 --size 64 --transfers "$transfers" --interval 1 --quiet
  plain+=("$cpu")
  rm -f "$work/run.jsonl" "$work/run.prom"
  measure "${program[@]}" run c2h_0 --size 64 --transfers "$transfers" --interval 1 --quiet \
    --log "$work/run.jsonl" --metrics "$work/run.prom"
  watched+=("$cpu")
  ratios+=("$(awk -v a="${watched[-1]}" -v b="${plain[-1]}" 'BEGIN { print a / b }')")
done
lines="$(wc -l <"$work/run.jsonl")"

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio="$(median "${ratios[@]}")"
printf '%d reads of 64 bytes from %s at --interval 1, processor time user+sys\n' \
  "$transfers" "$card"
printf '(each %d times, alternately; the last watched run wrote %d log lines):\n' "$runs" "$lines"
printf '  without:                  median %.3f s  (runs: %s)\n' "$(median "${plain[@]}")" \
  "${plain[*]}"
printf '  with --log and --metrics: median %.3f s  (runs: %s)\n' "$(median "${watched[@]}")" \
  "${watched[*]}"
printf '  ratio: median %.4f (runs: %s; target at most 1.02: %s)\n' "$ratio" "${ratios[*]}" \
  "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.02 ? "met" : "MISSED") }')"

