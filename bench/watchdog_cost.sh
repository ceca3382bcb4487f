#!/usr/bin/env bash
# What the request watchdog costs: 1,000,000 rounds of 64 bytes with -n on
# the simulated card through kdma_sim, with a limit of 1000 ms on each
# request (-t 1000) and without one, in processor time (user + sys).
# Target: with the limit, at most 10% more. Each is run RUNS times,
# alternately, and the best run counts. Timings inform: the script fails
# only when a run fails.
#   bash bench/watchdog_cost.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sim="$build/src/kdma_sim"
runs="${RUNS:-5}"
rounds=1000000

[ -x "$sim" ] || { echo "missing: $sim (build the bench preset)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_watchdog.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

best_plain=""; best_limited=""
for ((i = 1; i <= runs; i++)); do
  measure "$sim" -- c2h_0 read 0 -l 64 -n "$rounds"
  if less "$cpu" "$best_plain"; then best_plain="$cpu"; fi
  measure "$sim" -- c2h_0 read 0 -l 64 -n "$rounds" -t 1000
  if less "$cpu" "$best_limited"; then best_limited="$cpu"; fi
done
ratio="$(awk -v a="$best_limited" -v b="$best_plain" 'BEGIN { print a / b }')"
met="$(awk -v r="$ratio" 'BEGIN { print (r <= 1.10) }')"
printf '1,000,000 rounds of 64 bytes, processor time user+sys (best of %d runs):\n' "$runs"
printf '  without -t:   %.3f s (%.0f ns per round)\n' "$best_plain" \
  "$(awk -v c="$best_plain" -v n="$rounds" 'BEGIN { print c * 1e9 / n }')"
printf '  with -t 1000: %.3f s (%.0f ns per round)\n' "$best_limited" \
  "$(awk -v c="$best_limited" -v n="$rounds" 'BEGIN { print c * 1e9 / n }')"
printf '  ratio: %.3f (target at most 1.10: %s)\n' "$ratio" \
  "$([ "$met" = 1 ] && echo met || echo MISSED)"
