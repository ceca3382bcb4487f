#!/usr/bin/env bash
# What a queue buys, and what it costs:
#
# 1. Time per request on /dev/zero at 4 KiB and 64 KiB with 1, 4 and 16
#    requests in flight, by
#      fio        fio --ioengine=io_uring --iodepth=N, one job, the same size
#      kdma_perf  kdma_perf run c2h_0 --iodepth N, on a card whose c2h_0 is a
#                 link to /dev/zero (KDMA_DEVICE_DIR), through io_uring above 1
#    each by its own measure (fio's iops, kdma_perf's seconds of its counted
#    transfers), one run each. Target: kdma_perf at depth 16 no dearer per
#    request than fio at 16.
# 2. The simulated card's throughput at 4 KiB (t0 = 5 us, 8000 MB/s) at
#    depths 1, 2, 4, 8, 16 and 32 against min(R, N*S/(L + S/R)).
#
# fio is a Debian package: installed when missing and run as root, skipped
# with a line otherwise. Timings inform: the script fails only when a run
# fails. COUNT_SCALE (default 1) multiplies every transfer count.
#   bash bench/queue_depths.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
perf="$build/src/kdma_perf"
sim="$build/src/kdma_sim"
scale="${COUNT_SCALE:-1}"
depths=(1 4 16)

[ -x "$perf" ] && [ -x "$sim" ] || { echo "missing: $perf or $sim (build the bench preset)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_queue_depths.XXXXXX")"
trap 'rm -rf "$work"' EXIT
card="$work/card"
mkdir "$card"
ln -s /dev/zero "$card/bench0_c2h_0"

if ! command -v fio >/dev/null && [ "$(id -u)" -eq 0 ]; then
  echo "== installing fio"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends fio; } >/dev/null 2>&1 || true
fi
have_fio=1
command -v fio >/dev/null || { have_fio=; echo "fio: not installed (Debian package fio), skipped"; }

count() { awk -v n="$1" -v s="$scale" 'BEGIN { n = int(n * s); print (n > 0 ? n : 1) }'; }

# Seconds per request, each tool's own figure.
time_fio() {
  local size="$1" depth="$2" n="$3"
  fio --name=bench --ioengine=io_uring --iodepth="$depth" --rw=read --bs="$size" \
    --size=$((size * n)) --filename=/dev/zero --output-format=json >"$work/fio.json" \
    2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  python3 -c 'import json, sys
print(1.0 / json.load(open(sys.argv[1]))["jobs"][0]["read"]["iops"])' "$work/fio.json"
}
time_perf() {
  local size="$1" depth="$2" n="$3"
  KDMA_DEVICE_DIR="$card" "$perf" run c2h_0 --size "$size" --transfers "$n" --warmup 0 \
    --iodepth "$depth" --quiet --json "$work/perf.json" 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  python3 -c 'import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
print(result["seconds"] / result["transfers"])' "$work/perf.json"
}
ns() { [ -z "$1" ] && echo "-" || awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e9 }'; }
ratio() { { [ -z "$1" ] || [ -z "$2" ]; } && echo "-" ||
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "/dev/zero, ns per request (one run each)"
printf '%-8s %6s %8s %10s %9s\n' size depth fio kdma_perf perf/fio
met=
for size in 4096 65536; do
  n="$(count $([ "$size" = 4096 ] && echo 500000 || echo 100000))"
  for depth in "${depths[@]}"; do
    t_fio=""
    [ -n "$have_fio" ] && t_fio="$(time_fio "$size" "$depth" "$n")"
    t_perf="$(time_perf "$size" "$depth" "$n")"
    printf '%-8s %6s %8s %10s %9s\n' "$size" "$depth" "$(ns "$t_fio")" "$(ns "$t_perf")" \
      "$(ratio "$t_perf" "$t_fio")"
    if [ "$depth" = 16 ] && [ -n "$t_fio" ]; then
      if awk -v a="$t_perf" -v b="$t_fio" 'BEGIN { exit !(a <= b) }'; then met="${met:-1}"; else met=0; fi
    fi
  done
done
[ -n "$met" ] && printf 'kdma_perf at depth 16 no dearer than fio: %s\n' \
  "$([ "$met" = 1 ] && echo met || echo MISSED)"

echo
echo "simulated card, 4 KiB, L = 5 us, R = 8000 MB/s: MB/s against min(R, N*S/(L + S/R))"
printf '%6s %10s %10s %9s\n' depth measured formula ratio
for depth in 1 2 4 8 16 32; do
  measured="$("$sim" --rate 8000 --latency-us 5 -- perf run c2h_0 --size 4Ki --transfers \
    "$(count 20000)" --iodepth "$depth" --quiet --json - | python3 -c 'import json, sys
print(json.load(sys.stdin)["results"][0]["mb_per_s"])')"
  formula="$(awk -v n="$depth" 'BEGIN { f = n * 4096 / 5.512; print (f < 8000 ? f : 8000) }')"
  printf '%6s %10.1f %10.1f %9s\n' "$depth" "$measured" "$formula" "$(ratio "$measured" "$formula")"
done
