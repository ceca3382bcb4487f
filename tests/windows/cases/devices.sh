#!/usr/bin/env bash
# kdma_perf.exe devices under Wine, through the real Setup API and
# CreateFileA: no interface registered (no device, the hint, status 1),
# then two, each with the nodes its folder holds, the last the default.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start devices
bed_perf

expect_out </dev/null
expect_err <<'EOF_'
Error: no device found
No card found: is its driver installed? See the README, "Finding the card"
EOF_
check "no interface registered: no device and the hint, 1" 1 "--devices 0" devices

bed_devices 2
head -c 4096 /dev/zero | node 0 user
node 0 c2h_0 </dev/null
node 1 h2c_0 </dev/null
readonly path0='\\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}'
readonly path1='\\?\sim#kdma#1#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}'
# The simulated card has every node on every device: no comparison here.
expect_out <<EOF_
index  default  nodes       device
    0           user,c2h_0  $path0
    1  yes      h2c_0       $path1
EOF_
expect_err </dev/null
check "two interfaces: the nodes each folder holds, the second the default" 0 - devices

# --json FILE: the table as ever (still expected), and the document with
# the same devices.
check "--json FILE: the table, and the document written" 0 - devices --json devices.json
bed_cases=$((bed_cases + 1))
json_log=$bed_case_dir/report.json
if /usr/bin/python3 - "$bed_case_dir/windows/devices.json" "$path0" "$path1" >"$json_log" 2>&1 <<'EOF_PY'; then
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
assert d["command"] == "devices" and d["status"] == 0 and d["error"] is None, d
assert d["device"] == sys.argv[3], d["device"]
assert d["devices"] == [
    {"index": 0, "device": sys.argv[2], "nodes": ["user", "c2h_0"], "default": False},
    {"index": 1, "device": sys.argv[3], "nodes": ["h2c_0"], "default": True},
], d["devices"]
EOF_PY
  bed_verdict "the JSON document lists both devices, the second the default" 1 "$json_log"
else
  bed_verdict "the JSON document lists both devices, the second the default" 0 "$json_log"
fi

bed_finish
