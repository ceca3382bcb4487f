#!/usr/bin/env bash
# kdma_perf record of a node to a file, beside what each side does alone
# and beside dd, for each node and each file system, in one run:
#   node    kdma_perf run c2h_0 --size 4Mi: the node read alone (its MB/s)
#   write   a plain sequential write of the same bytes in 4 MiB pieces
#           (bench/linux_node_loop write): the file written alone
#   dd      dd if=NODE of=FILE bs=4M: read and write in turn
#   record  kdma_perf record c2h_0 FILE --size BYTES (the default ring, 8
#           buffers of 4 MiB)
# The nodes: /dev/zero, and a FUSE file giving the loopback pattern
# (tests/support/fuse_nodes.py; needs root, /dev/fuse and python3-fusepy
# for /usr/bin/python3, skipped with a line otherwise), each as c2h_0 of a
# card of files (KDMA_DEVICE_DIR). The files: on tmpfs (/dev/shm) and on
# the disk (DISK_DIR, default /var/tmp), through the system's cache, and
# on the disk past it (direct: record --direct, dd oflag=direct, the write
# loop with O_DIRECT), so that the disk's own rate shows; each
# removed after its run and the file system synced, so that no run pays
# for the dirty pages of the one before. Each way runs RUNS times (default 3), alternately;
# the best counts. Targets: record at least 0.9 of the slower side's own
# rate, and at least 1.2 times dd's where the two sides cost the same order
# of time (the slower within 3 times the faster's time). Timings inform:
# the script fails only when a run fails.
#   bash bench/record_vs_dd.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
perf="$build/src/kdma_perf"
loop="$build/bench/linux_node_loop"
runs="${RUNS:-3}"
chunk=4194304

for program in "$perf" "$loop"; do
  [ -x "$program" ] || { echo "missing: $program (build the bench preset on Linux)" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/kdma_record.XXXXXX")"
disk="$(mktemp -d "${DISK_DIR:-/var/tmp}/kdma_record.XXXXXX")"
shm="$(mktemp -d /dev/shm/kdma_record.XXXXXX)"
fuse_pid=""
cleanup() {
  if [ -n "$fuse_pid" ]; then
    umount -l "$work/fuse" 2>/dev/null || true
    kill "$fuse_pid" 2>/dev/null || true
    wait "$fuse_pid" 2>/dev/null || true
  fi
  rm -rf "$work" "$disk" "$shm"
}
trap cleanup EXIT

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

# A card of files whose c2h_0 is the node: its folder on standard output.
card_of() {
  mkdir -p "$work/card-$1"
  ln -sf "$2" "$work/card-$1/bench0_c2h_0"
  echo "$work/card-$1"
}

sources=("zero:/dev/zero:1073741824")
if [ "$(id -u)" -eq 0 ] && [ -w /dev/fuse ] && /usr/bin/python3 -c "import fusepy" 2>/dev/null; then
  mkdir -p "$work/fuse" "$work/fuse-state"
  /usr/bin/python3 "$root/tests/support/fuse_nodes.py" "$work/fuse" "$work/fuse-state" \
    --node c2h=pattern --lifetime 3600 >"$work/fuse-state/out" 2>&1 &
  fuse_pid=$!
  for ((i = 0; i < 200; i++)); do
    grep -qx ready "$work/fuse-state/log" 2>/dev/null && break
    sleep 0.05
  done
  if grep -qx ready "$work/fuse-state/log" 2>/dev/null; then
    sources+=("pattern:$work/fuse/c2h:268435456")
  else
    echo "FUSE pattern node: the daemon did not mount, skipped"
  fi
else
  echo "FUSE pattern node: needs root, /dev/fuse and python3-fusepy, skipped"
fi

# The file removed, and the pages it left dirty written out.
drop() { rm -f "$1"; sync -f "$(dirname "$1")"; }

mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
more() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
json_field() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))$2)" "$1"; }

printf '%-8s %-6s %10s %10s %10s %10s %8s %8s %s\n' node file "node MB/s" "write MB/s" \
  "dd MB/s" "rec MB/s" rec/slow rec/dd targets
for source in "${sources[@]}"; do
  IFS=: read -r name node bytes <<<"$source"
  count=$((bytes / chunk))
  card="$(card_of "$name" "$node")"
  for target in "shm:$shm:" "disk:$disk:" "direct:$disk:direct"; do
    IFS=: read -r where folder direct <<<"$target"
    file="$folder/capture.bin"
    best_node=""; best_write=""; best_dd=""; best_record=""
    for ((i = 1; i <= runs; i++)); do
      KDMA_DEVICE_DIR="$card" "$perf" run c2h_0 --size 4Mi --transfers "$count" --warmup 0 \
        --quiet --json "$work/node.json" >/dev/null
      rate="$(json_field "$work/node.json" "['results'][0]['mb_per_s']")"
      if more "$rate" "$best_node"; then best_node="$rate"; fi

      : >"$file"
      per="$("$loop" write "$file" "$chunk" "$count" ${direct:+direct})"
      rate="$(mbps "$chunk" "$per")"
      drop "$file"
      if more "$rate" "$best_write"; then best_write="$rate"; fi

      dd if="$node" of="$file" bs=4M count="$count" ${direct:+oflag=direct} 2>"$work/dd" \
        >/dev/null
      seconds="$(sed -n 's/.* copied, \([0-9.]*\) s.*/\1/p' "$work/dd")"
      rate="$(mbps "$bytes" "$seconds")"
      drop "$file"
      if more "$rate" "$best_dd"; then best_dd="$rate"; fi

      KDMA_DEVICE_DIR="$card" "$perf" record c2h_0 "$file" --size "$bytes" --quiet \
        ${direct:+--direct} --json "$work/record.json" >/dev/null
      [ "$(stat -c %s "$file")" = "$bytes" ] || { echo "record: $file is not $bytes bytes" >&2; exit 1; }
      rate="$(json_field "$work/record.json" "['mb_per_s']")"
      drop "$file"
      if more "$rate" "$best_record"; then best_record="$rate"; fi
    done
    read -r slow to_slow to_dd same verdict < <(awk -v n="$best_node" -v w="$best_write" \
      -v d="$best_dd" -v r="$best_record" 'BEGIN {
        slow = n < w ? n : w; fast = n < w ? w : n
        same = fast / slow <= 3
        ok = r / slow >= 0.9 && (!same || r / d >= 1.2)
        printf "%.1f %.3f %.3f %d %s\n", slow, r / slow, r / d, same, ok ? "met" : "MISSED" }')
    printf '%-8s %-6s %10.1f %10.1f %10.1f %10.1f %8s %8s %s\n' "$name" "$where" "$best_node" \
      "$best_write" "$best_dd" "$best_record" "$to_slow" "$to_dd" \
      "$verdict$([ "$same" = 1 ] || echo ' (sides apart: rec/dd not held)')"
  done
done
echo "best of $runs runs each; record and dd move the same bytes; MB/s = 10^6 bytes a second"
