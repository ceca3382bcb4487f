#!/usr/bin/env bash
# Time per transfer on real kernel nodes: reads of /dev/zero and writes to
# /dev/null at 64 B, 4 KiB, 64 KiB and 1 MiB, by
#   loop       a bare read or write loop (bench/linux_node_loop.cpp): the limit
#   fio        fio --ioengine=psync, one job, the same node and size
#   kdma_perf  kdma_perf run c2h_0 / h2c_0 --transfers N --warmup 0, on a card
#              whose nodes are links to the two: KDMA_DEVICE_DIR names a folder
#              holding bench0_c2h_0 -> /dev/zero and bench0_h2c_0 -> /dev/null
# each by its own measure of its loop (the loop's clock, fio's iops,
# kdma_perf's seconds of its counted transfers), so that no start-up counts.
# All in one run, alternately, RUNS times (default 5); the best counts. The
# ratios to the loop and kdma_perf's to fio follow. Targets: kdma_perf within
# 1.15 times the loop at 64 B, and ahead of fio at every size.
#
# fio is a Debian package: installed when missing and run as root, skipped
# with a line otherwise. kdma_perf is skipped with a line when it does not
# reach the card through the Linux backend (a build whose programs still
# take the simulated card). Timings inform: the script fails only when a run
# fails. COUNT_SCALE (default 1) multiplies every transfer count.
#   bash bench/linux_nodes.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
loop="$build/bench/linux_node_loop"
perf="$build/src/kdma_perf"
runs="${RUNS:-5}"
scale="${COUNT_SCALE:-1}"
sizes=(64 4096 65536 1048576)

[ -x "$loop" ] || { echo "missing: $loop (build the bench preset on Linux)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_linux_nodes.XXXXXX")"
trap 'rm -rf "$work"' EXIT
card="$work/card"
mkdir "$card"
ln -s /dev/zero "$card/bench0_c2h_0"
ln -s /dev/null "$card/bench0_h2c_0"

# Transfers per run: some tenths of a second at each size.
count() {
  local n
  case "$1:$2" in
    read:64 | write:*) n=1000000 ;;
    read:4096) n=500000 ;;
    read:65536) n=100000 ;;
    *) n=10000 ;;
  esac
  awk -v n="$n" -v s="$scale" 'BEGIN { n = int(n * s); print (n > 0 ? n : 1) }'
}

if ! command -v fio >/dev/null && [ "$(id -u)" -eq 0 ]; then
  echo "== installing fio"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends fio; } >/dev/null 2>&1 || true
fi
have_fio=1
command -v fio >/dev/null || { have_fio=; echo "fio: not installed (Debian package fio), skipped"; }

# kdma_perf reaches this card only through the Linux backend: the device it
# names must be the card's.
have_perf=1
if [ ! -x "$perf" ]; then
  have_perf=; echo "kdma_perf: not built ($perf), skipped"
elif ! KDMA_DEVICE_DIR="$card" "$perf" run c2h_0 --size 64 --transfers 1 --warmup 0 --quiet \
    --json - 2>/dev/null | grep -qF "\"device\": \"$card/bench0\""; then
  have_perf=; echo "kdma_perf: does not take the Linux backend in this build, skipped"
fi

# Seconds per transfer, each tool's own figure.
time_loop() { "$loop" "$1" "$2" "$3" "$4"; }
time_fio() {
  local rw="$1" node="$2" size="$3" n="$4"
  fio --name=bench --ioengine=psync --rw="$rw" --bs="$size" --size=$((size * n)) \
    --filename="$node" --output-format=json >"$work/fio.json" 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  python3 -c 'import json, sys
job = json.load(open(sys.argv[1]))["jobs"][0][sys.argv[2]]
print(1.0 / job["iops"])' "$work/fio.json" "$rw"
}
time_perf() {
  local node="$1" size="$2" n="$3"
  KDMA_DEVICE_DIR="$card" "$perf" run "$node" --size "$size" --transfers "$n" --warmup 0 \
    --quiet --json "$work/perf.json" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  python3 -c 'import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
print(result["seconds"] / result["transfers"])' "$work/perf.json"
}

less() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
ns() { [ -z "$1" ] && echo "-" || awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e9 }'; }
ratio() { { [ -z "$1" ] || [ -z "$2" ]; } && echo "-" ||
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf 'time per transfer in ns (best of %d runs); ratios to the bare loop, kdma_perf to fio\n' \
  "$runs"
printf '%-6s %-10s %8s %8s %10s %9s %9s %9s\n' way size loop fio kdma_perf fio/loop perf/loop \
  perf/fio
met_64=; met_fio=1
for way in read write; do
  if [ "$way" = read ]; then node=/dev/zero channel=c2h_0; else node=/dev/null channel=h2c_0; fi
  for size in "${sizes[@]}"; do
    n="$(count "$way" "$size")"
    best_loop=""; best_fio=""; best_perf=""
    for ((i = 1; i <= runs; i++)); do
      t="$(time_loop "$way" "$node" "$size" "$n")"
      if less "$t" "$best_loop"; then best_loop="$t"; fi
      if [ -n "$have_fio" ]; then
        t="$(time_fio "$way" "$node" "$size" "$n")"
        if less "$t" "$best_fio"; then best_fio="$t"; fi
      fi
      if [ -n "$have_perf" ]; then
        t="$(time_perf "$channel" "$size" "$n")"
        if less "$t" "$best_perf"; then best_perf="$t"; fi
      fi
    done
    printf '%-6s %-10s %8s %8s %10s %9s %9s %9s\n' "$way" "$size" "$(ns "$best_loop")" \
      "$(ns "$best_fio")" "$(ns "$best_perf")" "$(ratio "$best_fio" "$best_loop")" \
      "$(ratio "$best_perf" "$best_loop")" "$(ratio "$best_perf" "$best_fio")"
    if [ -n "$best_perf" ]; then
      if [ "$size" = 64 ]; then
        if awk -v a="$best_perf" -v b="$best_loop" 'BEGIN { exit !(a <= 1.15 * b) }'; then
          met_64="${met_64:-1}"
        else
          met_64=0
        fi
      fi
      if [ -n "$best_fio" ] && ! less "$best_perf" "$best_fio"; then met_fio=0; fi
    fi
  done
done

if [ -n "$have_perf" ]; then
  printf 'kdma_perf within 1.15 times the loop at 64 B: %s\n' \
    "$([ "$met_64" = 1 ] && echo met || echo MISSED)"
  if [ -n "$have_fio" ]; then
    printf 'kdma_perf ahead of fio at every size: %s\n' \
      "$([ "$met_fio" = 1 ] && echo met || echo MISSED)"
  fi
fi
