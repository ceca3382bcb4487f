#!/usr/bin/env bash
# The per-round overhead of the transfer loop: 1,000,000 rounds of 64 bytes
# with -n on the simulated card (no verification) through kdma_sim, in
# processor time (user + sys), side by side with
#   dd if=/dev/zero of=/dev/null bs=64 count=1000000
# Target: the loop takes at most a quarter of dd's processor time. Each is
# run RUNS times, alternately, and the best run counts.
#
# Then it shows that a round adds no system call, allocation or output of
# its own: the same run with ROUNDS_FEW (1,000) and with 1,000,000 rounds
# makes the same number of system calls (strace -c), heap allocations
# (valgrind) and output lines. Steps whose tool is missing are skipped.
# Timings inform: the script fails only when a run fails.
#   bash bench/loop_vs_dd.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sim="$build/src/kdma_sim"
runs="${RUNS:-5}"
rounds=1000000
few="${ROUNDS_FEW:-1000}"

[ -x "$sim" ] || { echo "missing: $sim (build the bench preset)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_loop.XXXXXX")"
trap 'rm -rf "$work"' EXIT

loop() { "$sim" -- c2h_0 read 0 -l 64 -n "$1"; }

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

best_loop=""; best_dd=""
for ((i = 1; i <= runs; i++)); do
  measure loop "$rounds"
  if less "$cpu" "$best_loop"; then best_loop="$cpu"; fi
  measure dd if=/dev/zero of=/dev/null bs=64 count="$rounds"
  if less "$cpu" "$best_dd"; then best_dd="$cpu"; fi
done
ratio="$(awk -v a="$best_loop" -v b="$best_dd" 'BEGIN { print a / b }')"
met="$(awk -v r="$ratio" 'BEGIN { print (r <= 0.25) }')"
printf '1,000,000 rounds of 64 bytes, processor time user+sys (best of %d runs):\n' "$runs"
printf '  kdma_sim -- c2h_0 read 0 -l 64 -n %d: %.3f s (%.0f ns per round)\n' "$rounds" \
  "$best_loop" "$(awk -v c="$best_loop" -v n="$rounds" 'BEGIN { print c * 1e9 / n }')"
printf '  dd bs=64 count=%d:                %.3f s\n' "$rounds" "$best_dd"
printf '  ratio loop / dd: %.3f (target at most 0.25: %s)\n' "$ratio" \
  "$([ "$met" = 1 ] && echo met || echo MISSED)"

echo "what a round adds ($few rounds against $rounds):"
out_few="$(loop "$few" | wc -l)"
out_many="$(loop "$rounds" | wc -l)"
printf '  output lines: %d and %d\n' "$out_few" "$out_many"

if command -v strace >/dev/null; then
  calls() {
    strace -f -c -o "$work/strace" "$sim" -- c2h_0 read 0 -l 64 -n "$1" >/dev/null
    awk '$NF == "total" { print $4 }' "$work/strace"
  }
  printf '  system calls (strace -c): %d and %d\n' "$(calls "$few")" "$(calls "$rounds")"
else
  echo "  system calls: strace not installed, skipped"
fi

if command -v valgrind >/dev/null; then
  allocs() {
    valgrind --log-file="$work/valgrind" "$sim" -- c2h_0 read 0 -l 64 -n "$1" >/dev/null
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/valgrind" | tr -d ,
  }
  printf '  heap allocations (valgrind): %d and %d\n' "$(allocs "$few")" "$(allocs "$rounds")"
else
  echo "  heap allocations: valgrind not installed, skipped"
fi
