#!/usr/bin/env bash
# How kdma_perf's jobs scale: on the simulated card without a simulated
# link (real time: the figures are the host's memory copies and pattern
# checks; its PCI link made the widest there is, 64 GT/s x32, which holds
# each channel to 242000 MB/s, so that it never holds them back), one c2h
# job of 1 MiB transfers with --verify against four such jobs side by side,
#   kdma_sim --pcie 64:32 -- perf run c2h_0 --size 1Mi --verify --time SECONDS
#   kdma_sim --pcie 64:32 -- perf run c2h_0,c2h_1,c2h_2,c2h_3 --size 1Mi --verify --time SECONDS
# Target: the four jobs' aggregate at least 0.8 x min(4, cores) times the
# one job's MB/s. Each is run RUNS times (default 3), alternately, and the
# best run counts; the cores are those nproc reports.
#
# Figures inform: the script fails only when a run fails.
#   bash bench/perf_jobs_scaling.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sim="$build/src/kdma_sim"
runs="${RUNS:-3}"
seconds="${SECONDS_EACH:-2}"

[ -x "$sim" ] || { echo "missing: $sim (build the bench preset)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "missing: python3 (reads the JSON)" >&2; exit 2; }

# The MB/s of a run: its one result's, or the aggregate of its jobs.
rate() {
  "$sim" --pcie 64:32 -- perf run "$1" --size 1Mi --verify --warmup 8 --time "$seconds" --quiet --json - |
    python3 -c 'import json, sys
d = json.load(sys.stdin)
assert d["status"] == 0, d["status"]
print(d["aggregate"]["total"]["mb_per_s"] if "aggregate" in d else d["results"][0]["mb_per_s"])'
}
more() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

cores="$(nproc)"
best_one=""; best_four=""
for ((i = 1; i <= runs; i++)); do
  one="$(rate c2h_0)"
  if more "$one" "$best_one"; then best_one="$one"; fi
  four="$(rate c2h_0,c2h_1,c2h_2,c2h_3)"
  if more "$four" "$best_four"; then best_four="$four"; fi
done
ratio="$(awk -v a="$best_four" -v b="$best_one" 'BEGIN { print a / b }')"
target="$(awk -v c="$cores" 'BEGIN { print 0.8 * (c < 4 ? c : 4) }')"
met="$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r >= t) }')"
printf 'c2h jobs of 1 MiB transfers with --verify, %s s each, real time (best of %d runs); cores: %d\n' \
  "$seconds" "$runs" "$cores"
printf '  one job   (c2h_0):                   %10.1f MB/s\n' "$best_one"
printf '  four jobs (c2h_0,c2h_1,c2h_2,c2h_3): %10.1f MB/s\n' "$best_four"
printf '  ratio four / one: %.2f (target at least 0.8 x min(4, %d) = %.2f: %s)\n' "$ratio" \
  "$cores" "$target" "$([ "$met" = 1 ] && echo met || echo MISSED)"
