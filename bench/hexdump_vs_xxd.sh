#!/usr/bin/env bash
# Our hex dump of a 64 MiB read into a file, through kdma_sim as a user runs
# it (c2h_0 read 0 -l 67108864 -f out.txt), side by side with xxd writing
# the same 64 MiB to a file. Target: ours at least 4 times faster (wall
# time). Each is run RUNS times, alternately, and the best run counts; the
# output files are removed before every run, so neither pays for truncating
# the last one. Timings inform: the script fails only when a run fails.
#   bash bench/hexdump_vs_xxd.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sim="$build/src/kdma_sim"
runs="${RUNS:-5}"
size=67108864

for tool in "$sim" xxd; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (build the bench preset; install xxd)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_hexdump.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The very bytes the dump shows, for xxd: the same read, raw.
"$sim" -- c2h_0 read 0 -l "$size" -b -f "$work/in.bin" >/dev/null

# Runs a command with its output thrown away; sets real and cpu (user+sys).
measure() {
  local TIMEFORMAT='%R %U %S' user sys
  { time "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/time" ||
    { cat "$work/stderr" >&2; exit 1; }
  read -r real user sys <"$work/time"
  cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
}

best_ours=""; best_ours_cpu=""; best_xxd=""; best_xxd_cpu=""
less() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/out.txt" "$work/out.xxd"
  measure "$sim" -- c2h_0 read 0 -l "$size" -f "$work/out.txt"
  if less "$real" "$best_ours"; then best_ours="$real"; best_ours_cpu="$cpu"; fi
  rm -f "$work/out.txt"
  measure xxd "$work/in.bin" "$work/out.xxd"
  if less "$real" "$best_xxd"; then best_xxd="$real"; best_xxd_cpu="$cpu"; fi
  rm -f "$work/out.xxd"
done

# One more dump, to check what was written and how much memory it took.
rss=""
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f "%M" -o "$work/rss" "$sim" -- c2h_0 read 0 -l "$size" -f "$work/out.txt" >/dev/null
  rss="$(cat "$work/rss")"
else
  "$sim" -- c2h_0 read 0 -l "$size" -f "$work/out.txt" >/dev/null
fi
text_bytes="$(stat -c %s "$work/out.txt")"
lines="$(wc -l <"$work/out.txt")"
[ "$lines" -eq $((size / 16)) ] || { echo "the dump has $lines lines, not $((size / 16))" >&2; exit 1; }

ratio="$(awk -v a="$best_xxd" -v b="$best_ours" 'BEGIN { print a / b }')"
met="$(awk -v r="$ratio" 'BEGIN { print (r >= 4) }')"
printf 'hex dump of 64 MiB to a file (best of %d runs, wall time):\n' "$runs"
printf '  kdma_sim -f out.txt: %.3f s (cpu %.3f s), %s bytes of text in %s lines\n' \
  "$best_ours" "$best_ours_cpu" "$text_bytes" "$lines"
printf '  xxd in.bin out.xxd:  %.3f s (cpu %.3f s)\n' "$best_xxd" "$best_xxd_cpu"
printf '  ratio xxd / ours: %.2f (target at least 4: %s)\n' "$ratio" "$([ "$met" = 1 ] && echo met || echo MISSED)"
if [ -n "$rss" ]; then
  printf '  peak memory of the dump run: %s KiB (the 64 MiB buffer; the text is %s KiB)\n' \
    "$rss" "$((text_bytes / 1024))"
fi
