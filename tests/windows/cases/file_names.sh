#!/usr/bin/env bash
# File names outside every ANSI code page, in Greek, Cyrillic and CJK script,
# under Wine: the manifest's UTF-8 code page hands the programs their
# arguments in UTF-8 and has fopen take them so. kdma_rw's -f in both
# directions (a file written to the card, a dump and raw bytes read into
# one) and every result file of kdma_perf land under their own names and
# nowhere else, the lines name them as typed, and kdma_perf's JSON records
# them so; the Linux build does the same on the simulated card.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start file_names
bed_devices 1
readonly path='\\?\sim#kdma#0#{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}'
readonly greek='δεδομένα' cyrillic='данные' cjk='数据'
pattern 4096 | node 0 c2h_0
node 0 h2c_0 </dev/null
node 0 h2c_1 </dev/null
node 0 h2c_2 </dev/null

# check_listing NAME FILE...: the folder of the last check (both sides when
# the Linux build ran) holds exactly these files: none landed under another
# name.
check_listing() {
  local name=$1 dir=$bed_case_dir ok=1 log=$bed_case_dir/report.listing side expected got
  shift
  bed_cases=$((bed_cases + 1))
  expected=$(printf '%s\n' "$@" | sort)
  : >"$log"
  for side in windows linux; do
    [ "$side" = linux ] && [ "$bed_case_compared" != 1 ] && continue
    got=$(cd "$dir/$side" && find . -mindepth 1 -printf '%P\n' | sort)
    if [ "$got" != "$expected" ]; then
      { echo "  $side: the folder holds:"; printf '    %s\n' "$got"; } >>"$log"
      ok=0
    fi
  done
  bed_verdict "$name" "$ok" "$log"
}

printf 'ab\ncd\r\n' | put "$greek.bin"
printf '\001\002\003' | put "$cyrillic.bin"
printf 'x' | put "$cjk.bin"
expect_err </dev/null
expect_out <<EOF_
Devices found: 1
7 bytes read from file $greek.bin
7 bytes written
7 bytes transferred in <TIME>s
EOF_
check "a write from a file with a Greek name: read under that name" 0 "" h2c_0 write 0 -f "$greek.bin"
check_node "the node got the file's bytes" 0 h2c_0 < <(printf 'ab\ncd\r\n')
expect_out <<EOF_
Devices found: 1
3 bytes read from file $cyrillic.bin
3 bytes written
3 bytes transferred in <TIME>s
EOF_
check "a write from a file with a Cyrillic name" 0 "" h2c_1 write 0 -f "$cyrillic.bin"
check_node "the node got the file's bytes" 0 h2c_1 < <(printf '\001\002\003')
expect_out <<EOF_
Devices found: 1
1 bytes read from file $cjk.bin
1 bytes written
1 bytes transferred in <TIME>s
EOF_
check "a write from a file with a CJK name" 0 "" h2c_2 write 0 -f "$cjk.bin"
check_node "the node got the file's bytes" 0 h2c_2 < <(printf 'x')

rm -f "$bed_work/inputs"/*
expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000014 bytes received, total 0x00000014 bytes received, still 0x00000000 bytes left.
20 bytes transferred in <TIME>s
EOF_
for name in "$greek.txt" "$cyrillic.txt" "$cjk.txt"; do
  check "a read into $name: the dump lands under that name" 0 "" c2h_0 read 0 -l 20 -f "$name"
  check_file "$name holds the dump" "$name" <<'EOF_'
0x0000:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................
0x0010:  10 11 12 13                                         ....            
EOF_
  check_listing "and no other file was made" "$name"
done
check "raw bytes read into $cjk.bin" 0 "" c2h_0 read 0 -l 20 -b -f "$cjk.bin"
check_file "$cjk.bin holds the bytes" "$cjk.bin" < <(pattern 20)
check_listing "and no other file was made" "$cjk.bin"

# kdma_perf: each of its result files under a name of each script.
bed_perf
pattern $((8 * 4096)) | node 0 c2h_0
head -c 65536 /dev/zero | node 0 user
expect_out </dev/null
check "a sweep writing JSON, CSV and SVG to Greek, Cyrillic and CJK names" 0 "" \
  sweep c2h_0 --min 4Ki --max 4Ki --transfers 2 --warmup 0 --quiet \
  --json "$greek.json" --csv "$cyrillic.csv" --plot "$cjk.svg"
check_listing "the three files under their own names" "$greek.json" "$cyrillic.csv" "$cjk.svg"

# check_recorded NAME FILE KEY VALUE...: the JSON document FILE of the last
# check records each file name under settings[KEY] as typed, on both sides.
check_recorded() {
  local name=$1 file=$2 dir=$bed_case_dir ok=1 log=$bed_case_dir/report.recorded side
  shift 2
  bed_cases=$((bed_cases + 1))
  : >"$log"
  for side in windows linux; do
    [ "$side" = linux ] && [ "$bed_case_compared" != 1 ] && continue
    /usr/bin/python3 - "$dir/$side/$file" "$@" >>"$log" 2>&1 <<'EOF_PY' || ok=0
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
pairs = sys.argv[2:]
for key, value in zip(pairs[::2], pairs[1::2]):
    if d["settings"][key] != value:
        print("  settings[%r] is %r, expected %r" % (key, d["settings"][key], value))
        sys.exit(1)
EOF_PY
  done
  bed_verdict "$name" "$ok" "$log"
}
check_recorded "the JSON records the three names as typed" "$greek.json" \
  json "$greek.json" csv "$cyrillic.csv" plot "$cjk.svg"

check "a run writing JSON, CSV and SVG" 0 "" \
  run c2h_0 --size 4Ki --transfers 2 --warmup 0 --interval 1000 --quiet \
  --json "$cjk.json" --csv "$greek.csv" --plot "$cyrillic.svg"
check_listing "the three files under their own names" "$cjk.json" "$greek.csv" "$cyrillic.svg"
check_recorded "the JSON records the three names as typed" "$cjk.json" \
  json "$cjk.json" csv "$greek.csv" plot "$cyrillic.svg"
check "a run of two nodes writing JSON and JUnit" 0 "" \
  run c2h_0,h2c_0 --size 4Ki --transfers 2 --warmup 0 --interval 1000 --quiet \
  --json "$cyrillic.json" --junit "$greek.xml"
check_listing "both files under their own names" "$cyrillic.json" "$greek.xml"
check_recorded "the JSON records both names as typed" "$cyrillic.json" \
  json "$cyrillic.json" junit "$greek.xml"

check "memtest writing JSON and JUnit" 0 "" \
  memtest user --size 4Ki --passes 1 --seed 5 --quiet --json "$cyrillic.json" --junit "$cjk.xml"
check_listing "both files under their own names" "$cyrillic.json" "$cjk.xml"

# The loopback stream comes back from the node file that holds it: the
# blocks the Linux build sends down h2c_0 of a card that keeps them.
stream=$bed_work/stream
mkdir -p "$stream"
"$KDMA_SIM" --memory-dir "$stream" -- perf loopback h2c_0:c2h_0 --count 2 --size 4Ki --quiet \
  >/dev/null 2>&1
node 0 c2h_0 <"$stream/h2c_0"
node 0 h2c_0 </dev/null
check "loopback writing JSON and JUnit" 0 "--loopback h2c_0=c2h_0" \
  loopback h2c_0:c2h_0 --count 2 --size 4Ki --quiet --json "$greek.json" --junit "$cyrillic.xml"
check_listing "both files under their own names" "$greek.json" "$cyrillic.xml"

bed_finish
