#!/usr/bin/env bash
# The test bed's own endings: a failed case names the folder of its logs
# (its second run with Wine's debug channels, the node files around it) and
# shows their tail; a run that Wine lost is made once more; a program that
# ended with a failure and said nothing is not run again on a guess.
# Each check of a case of the bed runs in a subshell whose lines and
# counts are looked at here, and are not this test's own.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start bed
bed_devices 1
pattern 256 | node 0 c2h_0
: | node 0 h2c_0

# bed_expect NAME FILE PYTHON: the lines a check of the bed printed (FILE)
# pass PYTHON, run with them as `lines` and the bed's folder as `work`.
bed_expect() {
  local name=$1 file=$2 code=$3 log=$bed_work/report.expect.$bed_cases ok=1
  bed_cases=$((bed_cases + 1))
  /usr/bin/python3 - "$file" "$bed_work" >"$log" 2>&1 <<EOF_PY || ok=0
import os, sys
lines = open(sys.argv[1]).read().splitlines()
work = sys.argv[2]
$code
EOF_PY
  [ "$ok" = 1 ] || { echo "  the lines were:"; sed 's/^/    /' "$file"; } >>"$log"
  bed_verdict "$name" "$ok" "$log"
}

# A write whose expected lines are wrong: it fails, and its logs are kept.
wrong=$bed_work/wrong.lines
(
  expect_out <<<"not what it prints"
  expect_err </dev/null
  check "a write expected to print what it does not" 0 - h2c_0 write 0 -l 4 1 2 3 4
) >"$wrong"
bed_expect "a failed case names its logs, shows their tail and leaves the nodes as it did" \
  "$wrong" '
fail = [l for l in lines if l.startswith("FAIL ")]
assert len(fail) == 1, fail
prefix = "FAIL a write expected to print what it does not (logs: "
assert fail[0].startswith(prefix) and fail[0].endswith(")"), fail
logs = fail[0][len(prefix):-1]
assert logs.startswith(work + "/case") and logs.endswith("/debug"), logs
for name in ["wine.log", "windows.out", "windows.err", "status", "nodes.before", "nodes.after"]:
    assert os.path.isfile(os.path.join(logs, name)), name
assert open(os.path.join(logs, "status")).read() == "0\n"
assert "4 bytes written" in open(os.path.join(logs, "windows.out")).read()
assert open(os.path.join(logs, "nodes.before")).read().split()[:2] == ["card0/c2h_0", "256"]
second = "  second run with WINEDEBUG=+seh,+process,+loaddll: status 0"
assert second in lines, lines
assert any(l.startswith("  its standard output (" + logs + "/windows.out, last 20 of ")
           for l in lines), lines
# The rerun wrote the node again; the node is put back as the case left it.
assert open(os.path.join(work, "card0", "h2c_0"), "rb").read() == bytes([1, 2, 3, 4])'

# Wine loses the first run of a check: it is made once more and passes.
lost=$bed_work/lost.lines
(
  bed_wine() {
    if [ ! -f "$bed_work/lost.once" ]; then
      : >"$bed_work/lost.once"
      echo "wine client error:0: recvmsg: Connection reset by peer" >&2
      return 1
    fi
    LC_ALL=C.UTF-8 "$WINE64" "$@"
  }
  expect_out <<'EOF_'
Devices found: 1
[KDMA] 0x00000004 bytes received, total 0x00000004 bytes received, still 0x00000000 bytes left.
0x0000:  00 01 02 03                                         ....            
4 bytes transferred in <TIME>s
EOF_
  expect_err </dev/null
  check "a read whose first run Wine lost" 0 - c2h_0 read 0 -l 4
) >"$lost"
bed_expect "a run Wine lost is made once more, and the log says so" "$lost" '
assert lines == [
    "note: Wine lost the program (wine client error:0: recvmsg: Connection reset by peer);"
    " running it once more",
    "ok   a read whose first run Wine lost"], lines'

# The program ends with status 1 and nothing on its streams, and its second
# run shows no error of Wine's: the failure stands, the logs say where.
silent=$bed_work/silent.lines
(
  bed_wine() { return 1; }
  expect_out </dev/null
  expect_err </dev/null
  check "a read that ended silently" 0 - c2h_0 read 0 -l 4
) >"$silent"
bed_expect "a silent failure is not run again without an error of Wine's" "$silent" '
note = [l for l in lines if l.startswith("note: ")]
assert len(note) == 1 and "said nothing" in note[0] and note[0].endswith("/silent"), lines
assert any(l.startswith("FAIL a read that ended silently (logs: ") for l in lines), lines
assert "  exit status 1, expected 0" in lines, lines'

bed_finish
