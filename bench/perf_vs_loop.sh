#!/usr/bin/env bash
# What kdma_perf's measuring costs, on the simulated card through kdma_sim:
#
# 1. Processor time (user + sys) of 1,000,000 timed transfers of 64 bytes,
#      kdma_sim -- perf run c2h_0 --size 64 --transfers 1000000 --warmup 0 --quiet
#    side by side with kdma_rw's loop of as many rounds,
#      kdma_sim -- c2h_0 read 0 -l 64 -n 1000000
#    Target: at most 1.5 times kdma_rw's. Each is run RUNS times (default 5),
#    alternately, and the best run counts.
# 2. Peak memory (maximum resident set size) of a run of TRANSFERS_MANY
#    (default 10,000,000) transfers against one of 10,000: the latency
#    histogram is of constant size, so the two are within 1 MiB.
#
# Timings inform: the script fails only when a run fails. Step 2 needs GNU
# time (/usr/bin/time) and is skipped without it.
#   bash bench/perf_vs_loop.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sim="$build/src/kdma_sim"
runs="${RUNS:-5}"
transfers=1000000
many="${TRANSFERS_MANY:-10000000}"
few=10000

[ -x "$sim" ] || { echo "missing: $sim (build the bench preset)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_perf_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

perf() { "$sim" -- perf run c2h_0 --size 64 --transfers "$1" --warmup 0 --quiet; }
loop() { "$sim" -- c2h_0 read 0 -l 64 -n "$1"; }

# Runs a command with its output thrown away; sets cpu (user+sys).
measure() {
  local TIMEFORMAT='%R %U %S' real user sys
  { time "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/time" ||
    { cat "$work/stderr" >&2; exit 1; }
  read -r real user sys <"$work/time"
  cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
}
less() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

best_perf=""; best_loop=""
for ((i = 1; i <= runs; i++)); do
  measure perf "$transfers"
  if less "$cpu" "$best_perf"; then best_perf="$cpu"; fi
  measure loop "$transfers"
  if less "$cpu" "$best_loop"; then best_loop="$cpu"; fi
done
ratio="$(awk -v a="$best_perf" -v b="$best_loop" 'BEGIN { print a / b }')"
met="$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5) }')"
printf '1,000,000 transfers of 64 bytes, processor time user+sys (best of %d runs):\n' "$runs"
printf '  kdma_sim -- perf run c2h_0 --size 64 --transfers %d: %.3f s (%.0f ns per transfer)\n' \
  "$transfers" "$best_perf" "$(awk -v c="$best_perf" -v n="$transfers" 'BEGIN { print c * 1e9 / n }')"
printf '  kdma_sim -- c2h_0 read 0 -l 64 -n %d:                %.3f s (%.0f ns per round)\n' \
  "$transfers" "$best_loop" "$(awk -v c="$best_loop" -v n="$transfers" 'BEGIN { print c * 1e9 / n }')"
printf '  ratio perf / loop: %.3f (target at most 1.5: %s)\n' "$ratio" \
  "$([ "$met" = 1 ] && echo met || echo MISSED)"

if [ -x /usr/bin/time ]; then
  peak() {
    /usr/bin/time -f '%M' -o "$work/rss" "$sim" -- perf run c2h_0 --size 64 --transfers "$1" \
      --warmup 0 --quiet >/dev/null || exit 1
    cat "$work/rss"
  }
  rss_few="$(peak "$few")"
  rss_many="$(peak "$many")"
  growth=$((rss_many - rss_few))
  printf 'peak memory (maximum resident set size), %d against %d transfers:\n' "$many" "$few"
  printf '  %d KiB and %d KiB: %+d KiB (target within 1024 KiB: %s)\n' "$rss_many" "$rss_few" \
    "$growth" "$([ "${growth#-}" -le 1024 ] && echo met || echo MISSED)"
else
  echo "peak memory: /usr/bin/time not installed, skipped"
fi
