#!/usr/bin/env bash
# Whether a run's memory grows with its length at the shortest interval:
# peak memory (maximum resident set size) of kdma_perf run at
# --interval 0.001 on the simulated card behind a 1000 MB/s link, for 10 s
# and for 100 s of counter time (a line every millisecond: 10,000 and
# 100,000 intervals), without a result file and with --json. Without a
# document no interval is kept; with --json at most 10,000 are, merged in
# pairs past that. Target: the long run within 1 MiB of the short one, both
# ways. Timings and sizes inform: the script fails only when a run fails.
# Needs GNU time (/usr/bin/time).
#   bash bench/interval_memory.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sim="$build/src/kdma_sim"

[ -x "$sim" ] || { echo "missing: $sim (build the bench preset)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (GNU time)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_intervals.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# peak SECONDS [OPTIONS...]: the run's peak memory in KiB.
peak() {
  local seconds=$1
  shift
  /usr/bin/time -f '%M' -o "$work/rss" "$sim" --rate 1000 --latency-us 4 -- perf run c2h_0 \
    --size 4Ki --time "$seconds" --interval 0.001 --warmup 0 --quiet "$@" >/dev/null
  cat "$work/rss"
}

printf 'peak memory at --interval 0.001, 10 s against 100 s of counter time:\n'
for way in none json; do
  if [ "$way" = json ]; then options=(--json "$work/run.json"); else options=(); fi
  short="$(peak 10 "${options[@]}")"
  long="$(peak 100 "${options[@]}")"
  grown=$((long - short))
  printf '  %-5s %6d KiB, %6d KiB: %+d KiB (target within 1024: %s)\n' "$way" "$short" "$long" \
    "$grown" "$([ "$grown" -le 1024 ] && echo met || echo MISSED)"
done
