#!/usr/bin/env bash
# What --log, --log --fsync and --metrics cost a run: the wall time of
# kdma_perf run on the simulated card behind a 1000 MB/s link for 10 s of
# counter time at --interval 0.001 (10,000 interval lines, each a line of
# the log or a replaced metrics file), against the same run without them;
# the difference per interval is the cost of one line or one file. Best of
# RUNS runs (default 3). Timings inform: the script fails only when a run
# fails. The log and the metrics are written in the temporary folder
# (TMPDIR): its file system decides what --fsync costs.
#   bash bench/log_cost.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sim="$build/src/kdma_sim"
runs="${RUNS:-3}"

[ -x "$sim" ] || { echo "missing: $sim (build the bench preset)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_log_cost.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# seconds OPTIONS...: the best wall time of the run, in seconds.
seconds() {
  local best="" start end took
  for _ in $(seq "$runs"); do
    rm -f "$work/run.log" "$work/run.prom"
    start=$(date +%s.%N)
    "$sim" --rate 1000 --latency-us 4 -- perf run c2h_0 --size 4Ki --time 10 --interval 0.001 \
      --warmup 0 --quiet "$@" >/dev/null
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
  done
  echo "$best"
}

intervals=10000
bare="$(seconds)"
printf 'kdma_perf run, 10 s at --interval 0.001 (%d intervals), best of %d, in %s:\n' \
  "$intervals" "$runs" "${TMPDIR:-/tmp}"
printf '  %-22s %8.3f s\n' "neither" "$bare"
for way in log fsync metrics; do
  case $way in
    log) options=(--log "$work/run.log") ;;
    fsync) options=(--log "$work/run.log" --fsync) ;;
    metrics) options=(--metrics "$work/run.prom") ;;
  esac
  took="$(seconds "${options[@]}")"
  printf '  %-22s %8.3f s: %7.1f us an interval\n' "${options[*]/#$work\//}" "$took" \
    "$(echo "($took - $bare) * 1000000 / $intervals" | bc -l)"
done
