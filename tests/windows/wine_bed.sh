# shellcheck shell=bash
# The Wine test bed of kdma_rw.exe, sourced by the Windows checks
# (tests/windows/cases/*.sh).
#
# The card is made of what the real program meets on Windows: its device
# interfaces are registry keys of the driver's interface class, so that the
# real Setup API enumerates them, and each interface path is a name in the
# prefix's dosdevices folder that points at a folder of plain files, one per
# node, which the real file API opens, positions, reads and writes. The
# interface paths are those of the simulated card (\\?\sim#kdma#K#{...}),
# so that the Windows and the Linux program print the very same lines.
#
# Every check runs the .exe on the bed and, where the simulated card can be
# set up to match the node files, this host's kdma_sim with those card
# options: the .exe's output must be the expected text with CRLF line ends
# (its standard streams are in text mode), the Linux output the same lines
# with LF line ends. Measured times are compared as placeholders.
#
# A check of kdma_perf.exe calls bed_perf after bed_start: the checks then
# run it, the Linux side runs `kdma_sim ... -- perf`, and its measured
# figures become placeholders too.
#
# Environment (set by CTest): KDMA_EXE, KDMA_PERF_EXE, KDMA_SIM_EXE, KDMA_SIM, WINE64,
# WINESERVER, KDMA_WINE_WORK (the template prefix is KDMA_WINE_WORK/template).

set -uo pipefail
export LC_ALL=C
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

readonly kGuid='{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}'

# bed_wine ARGUMENTS...: Wine, which takes the arguments and file names of
# the Unix side in the charset of the Unix locale: UTF-8 here, so that every
# name reaches the program as a user on Windows typed it (under LC_ALL=C it
# would lose the high bit of every byte).
bed_wine() { LC_ALL=C.UTF-8 "$WINE64" "$@"; }

bed_cases=0
bed_failures=0
bed_compared=0
bed_work=
bed_prefix=
bed_exe=
bed_sim_words=()
bed_figures=cat
PROG=
OUT=
OUT_BYTES=
ERR=

# Stops the test: the bed cannot be set up.
bed_abort() {
  echo "bed: $*" >&2
  exit 1
}

# Stops the test as skipped (CTest's SKIP_RETURN_CODE for these cases).
bed_skip() {
  echo "skip: $*"
  exit 77
}

# The end of every test, also when it fails or is stopped by a signal:
# stalled nodes first, so that no Wine process is left in a request that
# cannot end, then the Wine server and the prefix.
bed_end() {
  bed_stall_end
  if [ -n "$bed_prefix" ] && [ -d "$bed_prefix" ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    timeout 60 "$WINESERVER" -w >/dev/null 2>&1 || true
    rm -rf "$bed_prefix"
  fi
}

# bed_start NAME: a fresh work folder and Wine prefix for this test, copied
# from the template: links for the large, never written system files, real
# copies of the registry files, which Wine rewrites in place.
bed_start() {
  local template=$KDMA_WINE_WORK/template
  [ -f "$template/system.reg" ] || bed_abort "no template prefix in $template"
  bed_exe=$KDMA_EXE
  [ -f "$bed_exe" ] || bed_abort "no Windows program at $bed_exe"
  bed_work=$KDMA_WINE_WORK/$1
  bed_stall_sweep "$bed_work"
  rm -rf "$bed_work"
  mkdir -p "$bed_work/inputs"
  bed_prefix=$bed_work/prefix
  trap bed_end EXIT
  if ! cp -al "$template" "$bed_prefix" 2>/dev/null; then
    # A file system without hard links: a full copy (some 700 MB).
    rm -rf "$bed_prefix"
    cp -a "$template" "$bed_prefix" || bed_abort "cannot copy $template"
  fi
  local reg
  for reg in "$template"/*.reg; do
    cp --remove-destination "$reg" "$bed_prefix/" || bed_abort "cannot copy $reg"
  done
  export WINEPREFIX=$bed_prefix
  # The prefix's server stays up until bed_end ends it. Left to itself it
  # exits a few seconds after its last client, and a program started just
  # as it goes can lose its connection at start-up ("wine client error:0:
  # recvmsg: Connection reset by peer") on a machine slow enough to leave
  # such a gap between two runs.
  "$WINESERVER" -p || bed_abort "cannot start the Wine server of $bed_prefix"
  bed_program_name
}

# The program's Windows name, as argv[0] shows it. winepath is asked, but
# only a single line of the form X:\... is its answer: on a loaded machine
# Wine's launcher can fail to start it and print its own complaint on
# standard output ("Application could not be started, ..."), which would
# otherwise become every expected line of the test. Such a failure is
# Wine's, never the program's, so it is tried again a few times.
bed_program_name() {
  local try name
  PROG=
  for try in 1 2 3 4 5; do
    name=$(bed_wine winepath -w "$bed_exe" 2>/dev/null | tr -d '\r')
    if [[ $name =~ ^[A-Za-z]:\\[^$'\n']*$ ]]; then
      PROG=$name
      return 0
    fi
    echo "bed: winepath gave no Windows name for $bed_exe (try $try): ${name:-nothing}" >&2
    sleep 1
  done
  bed_abort "winepath gave no Windows name for $bed_exe"
}

# bed_perf: the checks from here on are of kdma_perf.exe.
bed_perf() {
  bed_exe=$KDMA_PERF_EXE
  [ -f "$bed_exe" ] || bed_abort "no Windows program at $bed_exe"
  bed_sim_words=(perf)
  bed_figures=normalize_perf_figures
  bed_program_name
}

# bed_sim: the checks from here on are of kdma_sim.exe, the simulated card
# built for Windows, beside this host's kdma_sim given the same arguments
# (check's SIM_OPTIONS "="); kdma_perf's measured figures are placeholders.
bed_sim() {
  bed_exe=$KDMA_SIM_EXE
  [ -f "$bed_exe" ] || bed_abort "no Windows program at $bed_exe"
  bed_sim_words=()
  bed_figures=normalize_perf_figures
  bed_program_name
}

# bed_devices N: N device interfaces (0 .. N-1) with empty node folders
# $bed_work/card0 ... (see node).
bed_devices() {
  local reg=$bed_work/devices.reg k
  local classes='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\DeviceClasses'
  {
    printf 'Windows Registry Editor Version 5.00\n'
    for ((k = 0; k < $1; k++)); do
      local link="##?#SIM#KDMA#$k#$kGuid"
      printf '\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\SIM\\KDMA\\%d]\n' "$k"
      printf '"ClassGUID"="{4d36e97d-e325-11ce-bfc1-08002be10318}"\n'
      printf '\n[%s\\%s\\%s]\n' "$classes" "$kGuid" "$link"
      printf '"DeviceInstance"="SIM\\\\KDMA\\\\%d"\n' "$k"
      printf '\n[%s\\%s\\%s\\#\\Control]\n' "$classes" "$kGuid" "$link"
      printf '"Linked"=dword:00000001\n'
      mkdir -p "$bed_work/card$k"
      ln -sfn "$bed_work/card$k" "$bed_prefix/dosdevices/sim#kdma#$k#$kGuid"
    done
  } >"$reg"
  bed_wine reg import "$reg" >/dev/null 2>&1 || bed_abort "reg import of $reg failed"
}

# pattern COUNT: the loopback pattern, byte i = i mod 256, on stdout.
pattern() {
  local block=$KDMA_WINE_WORK/pattern.256
  if [ ! -f "$block" ]; then
    # shellcheck disable=SC2059 # the format is the 256 octal escapes
    printf "$(printf '\\%03o' {0..255})" >"$block.$$" && mv "$block.$$" "$block"
  fi
  local k
  for ((k = 0; k < ($1 + 255) / 256; k++)); do cat "$block"; done | head -c "$1"
}

# node K NAME: stdin becomes node NAME of device K.
node() { cat >"$bed_work/card$1/$2"; }

# put NAME: stdin becomes file NAME in the folder every case runs in.
put() { cat >"$bed_work/inputs/$1"; }

# expect_out, expect_err: the expected standard output and error of the
# next check, from stdin (LF line ends). <PROG> stands for the program name
# (argv[0]), <TIME> and <RATE> for a measured figure.
expect_out() {
  OUT=$(cat; printf x) && OUT=${OUT%x}
  OUT_BYTES=
}
# expect_out_bytes: stdin is the .exe's standard output exactly as it must
# arrive, line ends included: for output that mixes lines and raw bytes.
expect_out_bytes() {
  OUT_BYTES=$bed_work/expected.bytes
  cat >"$OUT_BYTES"
}
expect_err() { ERR=$(cat; printf x) && ERR=${ERR%x}; }

# The usage text, as both programs print it for <PROG>.
usage_text() {
  printf '%s\n' \
    '<PROG> usage:' \
    '' \
    '<PROG> <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]' \
    '- DEVNODE : One of: control | user | h2c_* | c2h_*, ' \
    '            where the * is a numeric wildcard (0-3 for h2c and c2h).' \
    '- ADDR :    The target offset address of the read/write operation. ' \
    '            Can be in hex or decimal.' \
    '- OPTIONS : ' \
    '            -a set alignment requirement for host-side buffer (default: PAGE_SIZE)' \
    '            -b open file as binary' \
    '            -e C2H: open with FILE_ATTRIBUTE_ARCHIVE for EOP flush (streaming),' \
    '               each read returns on first EOP boundary' \
    '            --verify C2H read: verify data matches 0x00..0xFF loopback' \
    '                     pattern (data[i] == i % 256); exits 1 on mismatch' \
    '            -n repeat the transfer N times (default 1); prints' \
    '               per-round PASS/FAIL and a loop summary' \
    "            -f use contents of file as input or write output into file." \
    "            -l length of data to read/write (default: 4 bytes or whole file if '-f' flag is used)" \
    '            -P pin this process to a specific CPU core (e.g. -P 2); in MSI' \
    '               interrupt mode keeps the busy DMA loop off the ISR core' \
    '            -v more verbose output' \
    '            -t limit each driver request to N ms (default: no limit)' \
    '            -d use device N of those found, counted from 0 (default: the last one)' \
    '            -h or -? (or --help alone) print this usage text' \
    "            --version alone: print the program's version" \
    '- DATA :    Space separated bytes (big endian) in decimal or hex, ' \
    '            e.g.: 17 34 51 68' \
    '            or:   0x11 0x22 0x33 0x44'
}

# Measured times become placeholders; everything else stays as it is.
normalize_times() {
  local rate='([0-9]+\.[0-9]|inf|-?nan)'
  sed -E \
    -e 's/ bytes transferred in [0-9]+\.[0-9]{6}s/ bytes transferred in <TIME>s/' \
    -e "s/ bytes in [0-9]+\\.[0-9]{3} s \\($rate MB\\/s\\)/ bytes in <TIME> s (<RATE> MB\\/s)/" \
    -e "s/ elapsed [0-9]+\\.[0-9]s, $rate MB\\/s \\(last [0-9]+\\.[0-9]s: $rate MB\\/s\\)/ elapsed <TIME>s, <RATE> MB\\/s (last <TIME>s: <RATE> MB\\/s)/" |
    "$bed_figures"
}

# kdma_perf's measured figures become placeholders: a row's rates and
# latencies (its size, transfer count and failures stay), an interval
# line's times and rates (its counts stay), a summary's time and rates, the
# latency line, a memtest pass's rate, a reg poll's time and the model's lines (one
# placeholder, as a fit may be refused on times this noisy). Line ends are
# kept as they came.
normalize_perf_figures() {
  awk '
    { cr = ""; if (sub(/\r$/, "")) cr = "\r" }
    /^model: / { if (!model) print "model: <MODEL>" cr; model = 1; next }
    { model = 0 }
    /^ *[0-9]+ [KMGTPE]?i?B +[0-9]+ +[0-9.]+ +[0-9.]+ +[-0-9.]+ +[-0-9.]+ +[-0-9.]+ +[-0-9.]+ +[-0-9.]+ +[0-9]+$/ {
      printf "%10s %11s <FIGURES> %8s%s\n", $1 " " $2, $3, $NF, cr
      next
    }
    /^ +[0-9]+\.[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+$/ {
      printf "<INTERVAL> %11s %8s%s\n", $5, $6, cr
      next
    }
    / pass [0-9]+: [0-9]+ mismatching bytes so far, [0-9.]+ MB\/s$/ {
      sub(/ so far, [0-9.]+ MB\/s$/, " so far, <RATE> MB/s")
    }
    /^summary: / {
      sub(/, in [0-9.]+ s: [0-9.]+ MB\/s, [0-9.]+ transfers\/s$/,
          ", in <TIME> s: <RATE> MB/s, <RATE> transfers/s")
    }
    /^latency: min / { $0 = "latency: <LATENCY>" }
    /^0x[0-9a-f]+: 0x[0-9a-f]+ after [0-9]+ us \(/ { sub(/ after [0-9]+ us/, " after <TIME> us") }
    /^job [^ ]+ \((read|write)\): size / {
      sub(/, in [0-9.]+ s: [0-9.]+ MB\/s, [0-9.]+ transfers\/s$/,
          ", in <TIME> s: <RATE> MB/s, <RATE> transfers/s")
    }
    /^(read|write|total), [0-9]+ jobs?: / {
      sub(/: [0-9.]+ MB\/s, [0-9.]+ transfers\/s$/, ": <RATE> MB/s, <RATE> transfers/s")
    }
    /^  latency: min / { $0 = "  latency: <LATENCY>" }
    { print $0 cr }'
}

# LF line ends to CRLF, as a text-mode stream writes them.
crlf() { sed 's/$/\r/'; }
# And back, for comparing with the Linux output.
lf() { sed 's/\r$//'; }

with_program() {
  local text=$1
  printf '%s' "${text//<PROG>/$PROG}"
}

# bed_compare WHAT EXPECTED_FILE ACTUAL_FILE: 0 when equal, else the
# difference (line ends shown as ^M$ and $).
bed_compare() {
  cmp -s "$2" "$3" && return 0
  echo "  $1 differs (expected, then actual; ^M is CR):"
  diff <(cat -A "$2") <(cat -A "$3") | sed 's/^/    /' | head -60
  return 1
}

bed_case_dir=
bed_case_compared=0
# The last check's arguments, card options and the UTC time (ISO 8601, to
# the second) just before it ran, for the checks of what it wrote.
bed_case_args=()
bed_case_sim_options=
bed_case_before=

# check NAME STATUS SIM_OPTIONS [TOOL ARGUMENTS...]
# Runs the .exe on the bed with the arguments, in a fresh folder holding the
# put files, and checks its exit status, standard output and standard error
# against STATUS, $OUT and $ERR. Unless SIM_OPTIONS is "-", runs kdma_sim
# with those card options (a single "" for the default card) and the same
# arguments in a folder of its own, and checks that it prints the same lines
# and exits with the same status; SIM_OPTIONS "=" gives kdma_sim the .exe's
# arguments as they are (the checks of kdma_sim.exe, see bed_sim).
check() {
  local name=$1 status=$2 sim_options=$3
  shift 3
  bed_cases=$((bed_cases + 1))
  bed_case_dir=$bed_work/case$bed_cases
  local dir=$bed_case_dir ok=1
  mkdir -p "$dir/windows" "$dir/linux"
  cp -R "$bed_work/inputs/." "$dir/windows/"
  cp -R "$bed_work/inputs/." "$dir/linux/"
  # shellcheck disable=SC2034 # read by the cases' checks of what it wrote
  {
    bed_case_args=("$@")
    bed_case_sim_options=$sim_options
    bed_case_before=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  }

  bed_last_check=$dir
  bed_last_check_exe=$bed_exe
  bed_last_check_args=("$@")
  bed_run_exe "$dir" "$@"
  local got=$?
  if [ -n "$OUT_BYTES" ]; then
    cp "$OUT_BYTES" "$dir/expected.out"
  else
    with_program "$OUT" | crlf >"$dir/expected.out"
  fi
  with_program "$ERR" | crlf >"$dir/expected.err"
  normalize_times <"$dir/windows.out" >"$dir/windows.out.n"
  normalize_times <"$dir/windows.err" >"$dir/windows.err.n"
  local log=$dir/report
  : >"$log"
  {
    if [ "$got" != "$status" ]; then
      echo "  exit status $got, expected $status"
      ok=0
    fi
    bed_compare "standard output" "$dir/expected.out" "$dir/windows.out.n" || ok=0
    bed_compare "standard error" "$dir/expected.err" "$dir/windows.err.n" || ok=0
  } >>"$log"

  bed_case_compared=0
  if [ "$sim_options" != "-" ]; then
    bed_case_compared=1
    if [ "$sim_options" = "=" ]; then
      (cd "$dir/linux" && exec -a "$PROG" "$KDMA_SIM" "$@") </dev/null >"$dir/linux.out" \
        2>"$dir/linux.err"
    else
      # shellcheck disable=SC2086 # the card options are separate words
      (cd "$dir/linux" && exec -a "$PROG" "$KDMA_SIM" $sim_options -- "${bed_sim_words[@]}" "$@") \
        </dev/null >"$dir/linux.out" 2>"$dir/linux.err"
    fi
    local linux_status=$?
    lf <"$dir/windows.out.n" >"$dir/windows.out.lf"
    lf <"$dir/windows.err.n" >"$dir/windows.err.lf"
    # kdma_sim's usage text names the program with the card options and the
    # "--" its command line needs; kdma_rw's names the program alone.
    local named='s/^(.*) \[CARD OPTIONS\] -- (usage:|<DEVNODE> )/\1 \2/'
    [ "$sim_options" = "=" ] && named=
    normalize_times <"$dir/linux.out" | sed -E "$named" >"$dir/linux.out.n"
    normalize_times <"$dir/linux.err" >"$dir/linux.err.n"
    {
      if [ "$linux_status" != "$got" ]; then
        echo "  Linux exit status $linux_status, Windows $got"
        ok=0
      fi
      bed_compare "Linux standard output (Windows, then Linux)" "$dir/windows.out.lf" \
        "$dir/linux.out.n" || ok=0
      bed_compare "Linux standard error (Windows, then Linux)" "$dir/windows.err.lf" \
        "$dir/linux.err.n" || ok=0
    } >>"$log"
  fi
  if [ "$bed_case_compared" = 1 ]; then
    bed_compared=$((bed_compared + 1))
    name="$name [same on Linux]"
  fi
  bed_verdict "$name" "$ok" "$log"
}

# Signatures of a run that Wine lost, which no line of ours prints and no
# Windows machine shows: the client losing its server ("wine client error:0:
# recvmsg: Connection reset by peer", status 1), the server itself, and the
# launcher's complaint when it could not start the program.
readonly kBedWineLost='^wine client error:|wineserver|Application could not be started|ShellExecuteEx failed'
# Wine's own channels for the second run of a failed case: exceptions,
# process starts and ends, the libraries loaded (and Wine's errors, on by
# default); enough to tell a program that failed from one Wine lost, far
# less than a relay trace.
readonly kBedDebugChannels=+seh,+process,+loaddll
# A line of Wine's debug output: thread id, class and channel.
readonly kBedDebugLine='^([0-9a-f]+[.][0-9]+ )?[0-9a-f]{4}:(trace|warn|err|fixme):'

# bed_wine_lost DIR: the first line of DIR/windows.out or DIR/windows.err
# that says Wine lost the run (see kBedWineLost); nothing and 1 when none.
bed_wine_lost() {
  awk -v re="$kBedWineLost" '$0 ~ re { sub(/\r$/, ""); print; found = 1; exit }
    END { exit !found }' "$1/windows.err" "$1/windows.out" 2>/dev/null
}

# bed_fresh_inputs DIR: DIR holds the put files and nothing else.
bed_fresh_inputs() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -R "$bed_work/inputs/." "$1/"
}

# bed_node_listing: every node file of the bed, its size and checksum.
bed_node_listing() {
  local file
  (cd "$bed_work" && find card* -mindepth 1 -printf '%p %y %s\n' 2>/dev/null | sort) |
    while read -r file kind size; do
      if [ "$kind" = f ]; then
        printf '%s %s %s\n' "$file" "$size" "$(md5sum <"$bed_work/$file" | cut -c1-32)"
      else
        printf '%s %s\n' "$file" "$kind"
      fi
    done
}

# bed_debug_run DEST ARGUMENTS...: the .exe once more with the arguments,
# in DEST/windows (a fresh copy of the inputs), with Wine's debug channels
# on and a bound of 30 s: DEST/wine.log holds Wine's lines, DEST/windows.out
# and DEST/windows.err the program's, DEST/status its exit status,
# DEST/nodes.before and DEST/nodes.after the node files around it. The node
# files are put back as they were, so that the checks after it see what
# the case's own run left.
bed_debug_run() {
  local dest=$1
  shift
  mkdir -p "$dest/nodes.saved"
  bed_fresh_inputs "$dest/windows"
  bed_node_listing >"$dest/nodes.before"
  cp -a "$bed_work"/card* "$dest/nodes.saved/" 2>/dev/null
  (cd "$dest/windows" && WINEDEBUG=$kBedDebugChannels timeout -k 5 30 \
    env LC_ALL=C.UTF-8 "$WINE64" "$bed_exe" "$@") </dev/null >"$dest/windows.out" \
    2>"$dest/both.err"
  echo $? >"$dest/status"
  grep -E "$kBedDebugLine" "$dest/both.err" >"$dest/wine.log"
  grep -v -E "$kBedDebugLine" "$dest/both.err" >"$dest/windows.err"
  rm -f "$dest/both.err"
  bed_node_listing >"$dest/nodes.after"
  local saved
  for saved in "$dest"/nodes.saved/card*; do
    [ -e "$saved" ] || continue
    rm -rf "${bed_work:?}/${saved##*/}"
    cp -a "$saved" "$bed_work/"
  done
  rm -rf "$dest/nodes.saved"
}

# bed_wine_side DEST: the first error of Wine's own in DEST/wine.log, or
# the launcher's and server's complaints in the program's streams; nothing
# and 1 when there is none.
bed_wine_side() {
  awk -v re="${kBedDebugLine%%(trace*}err:" '$0 ~ re { print; found = 1; exit }
    END { exit !found }' "$1/wine.log" 2>/dev/null || bed_wine_lost "$1"
}

# bed_run_exe DIR ARGUMENTS...: the .exe with the arguments in DIR/windows,
# its streams in DIR/windows.out and DIR/windows.err; returns its status.
# A run that Wine lost (bed_wine_lost) is made once more, from a fresh copy
# of the inputs, and the test's log says so. A program of ours that fails
# says why: a failure with nothing at all on either stream is run again
# with Wine's debug channels (its logs in DIR/silent), and made once more
# only when Wine's log shows an error of Wine's; else it stands.
bed_run_exe() {
  local dir=$1 status attempt why
  shift
  for attempt in 1 2; do
    [ "$attempt" = 2 ] && bed_fresh_inputs "$dir/windows"
    (cd "$dir/windows" && bed_wine "$bed_exe" "$@") </dev/null >"$dir/windows.out" \
      2>"$dir/windows.err"
    status=$?
    why=$(bed_wine_lost "$dir")
    if [ -z "$why" ] && [ "$status" != 0 ] && [ ! -s "$dir/windows.out" ] &&
      [ ! -s "$dir/windows.err" ]; then
      bed_debug_run "$dir/silent" "$@"
      if ! why=$(bed_wine_side "$dir/silent"); then
        echo "note: the program ended with status $status and said nothing; Wine's log of" \
          "a second run names no error of Wine's (status $(cat "$dir/silent/status")):" \
          "$dir/silent"
        break
      fi
    fi
    [ -z "$why" ] && break
    [ "$attempt" = 2 ] && break
    echo "note: Wine lost the program ($why); running it once more"
  done
  return "$status"
}

# The folder of the last check (see check), whose files the checks after it
# look at: a failure of any of them runs that check once more for its logs.
bed_last_check=
bed_debug_runs=0
bed_last_check_exe=
bed_last_check_args=()

# bed_debug_check: the last check's second run with Wine's debug channels,
# once, in its folder's debug/; prints the folder.
bed_debug_check() {
  local dest=$bed_last_check/debug
  if [ ! -d "$dest" ]; then
    local exe=$bed_exe
    bed_exe=$bed_last_check_exe
    bed_debug_run "$dest" "${bed_last_check_args[@]}"
    bed_exe=$exe
  fi
  printf '%s' "$dest"
}

# bed_tail TITLE FILE: the last lines of FILE, indented, when it has any.
bed_tail() {
  [ -s "$2" ] || return 0
  echo "  $1 ($2, last 20 of $(wc -l <"$2") lines):"
  tail -n 20 "$2" | tr -d '\r' | sed 's/^/    /'
}

# bed_verdict NAME OK LOG: the case's line. A failed one names the folder
# that holds what is needed to tell why: for a check of the .exe (or of what
# it wrote) the logs of its second run with Wine's debug channels, whose
# tail follows the report (for the test's first three such checks), else
# the folder of its files.
bed_verdict() {
  if [ "$2" = 1 ]; then
    echo "ok   $1"
    return 0
  fi
  bed_failures=$((bed_failures + 1))
  local logs=
  # The first few failed checks only: a group where every case fails (a
  # broken build) still ends within its time limit.
  if [ -n "$bed_last_check" ] && [[ $3 == "$bed_last_check"/* ]] &&
    { [ -d "$bed_last_check/debug" ] || [ "$bed_debug_runs" -lt 3 ]; }; then
    [ -d "$bed_last_check/debug" ] || bed_debug_runs=$((bed_debug_runs + 1))
    logs=$(bed_debug_check)
    echo "FAIL $1 (logs: $logs)"
  else
    echo "FAIL $1 (files: $(dirname "$3"))"
  fi
  cat "$3"
  [ -n "$logs" ] || return 0
  echo "  second run with WINEDEBUG=$kBedDebugChannels: status $(cat "$logs/status")"
  bed_tail "its standard output" "$logs/windows.out"
  bed_tail "its standard error" "$logs/windows.err"
  bed_tail "Wine's log" "$logs/wine.log"
}

# check_file NAME FILE: after a check, FILE (written by the program in its
# folder) holds exactly stdin; the Linux program wrote the same bytes.
check_file() {
  local name=$1 file=$2 dir=$bed_case_dir ok=1 log=$bed_case_dir/report.$2
  bed_cases=$((bed_cases + 1))
  cat >"$dir/expected.$file"
  : >"$log"
  {
    if [ ! -f "$dir/windows/$file" ]; then
      echo "  no file $file"
      ok=0
    else
      bed_compare "$file" "$dir/expected.$file" "$dir/windows/$file" || ok=0
    fi
    if [ "$bed_case_compared" = 1 ]; then
      bed_compare "Linux $file (expected, then Linux)" "$dir/expected.$file" \
        "$dir/linux/$file" || ok=0
    fi
  } >>"$log" 2>&1
  bed_verdict "$name" "$ok" "$log"
}

# check_node NAME K NODE: node NODE of device K holds exactly stdin.
check_node() {
  local name=$1 file=$bed_work/card$2/$3 ok=1 log=$bed_work/report.node.$bed_cases
  bed_cases=$((bed_cases + 1))
  cat >"$log.expected"
  : >"$log"
  bed_compare "node $3" "$log.expected" "$file" >>"$log" 2>&1 || ok=0
  bed_verdict "$name" "$ok" "$log"
}

# ---- Nodes whose requests stall in the driver --------------------------------
# A request that the card never finishes stays in the driver; on the bed such
# a node is a file on a FUSE mount of tests/support/fuse_nodes.py (a node of
# kind stall), reached through a link in the device's node folder, so that
# the Setup API, CreateFileA and SetFilePointerEx meet it as any other node
# and ReadFile (or WriteFile) blocks in the kernel until the daemon answers. A process blocked there
# cannot be killed, so the daemon answers every request within its bound, and
# bed_end aborts the FUSE connection and unmounts whatever happened.

bed_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly kFuseConnections=/sys/fs/fuse/connections
bed_stall_dirs=()

# bed_stall_usable: 0 where a FUSE file system can be mounted here; else
# prints why not on stdout and returns 1.
bed_stall_usable() {
  if [ "$(id -u)" != 0 ]; then
    echo "mounting the FUSE file system of a stalled node needs root"
  elif [ ! -c /dev/fuse ]; then
    echo "no /dev/fuse on this machine"
  elif ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
    echo "no fusepy module for /usr/bin/python3 (Debian package python3-fusepy)"
  elif ! command -v fusermount3 >/dev/null && ! command -v umount >/dev/null; then
    echo "neither fusermount3 nor umount to unmount with"
  else
    return 0
  fi
  return 1
}

# bed_stall_dir K NODE: the folder of the stalled node NODE of device K,
# holding mnt/ (the mount point), state/ (the daemon's log and answer file),
# daemon.log, pid and conn (the FUSE connection's number).
bed_stall_dir() { printf '%s' "$bed_work/stall.$1.$2"; }

# bed_mount_id DIR: the device number (major:minor) of the mount at DIR,
# read from the mount table without touching the mount itself.
bed_mount_id() {
  awk -v dir="$1" '$5 == dir { id = $3 } END { if (id != "") print id; else exit 1 }' \
    /proc/self/mountinfo
}

# bed_stall_node K NODE [BOUND]: node NODE of device K becomes a file on a
# FUSE mount whose every read and write waits until bed_stall_answer (or
# BOUND seconds, default 10, from the request) and then fails with EIO.
# Returns 1, saying why, when the mount does not come up within 20 s.
bed_stall_node() {
  local k=$1 node=$2 bound=${3:-10} dir
  dir=$(bed_stall_dir "$1" "$2")
  mkdir -p "$dir/mnt" "$dir/state" "$bed_work/card$k"
  bed_stall_dirs+=("$dir")
  : >"$dir/state/log"
  rm -f "$dir/state/answer"
  # The connections' control files, for the abort at the end.
  if [ ! -d "$kFuseConnections" ] || ! grep -q "^fusectl $kFuseConnections " /proc/mounts; then
    mount -t fusectl fusectl "$kFuseConnections" >/dev/null 2>&1 || true
  fi
  # It outlives the test (CTest's limit is 180 s) and then ends by itself.
  /usr/bin/python3 "$bed_here/../support/fuse_nodes.py" "$dir/mnt" "$dir/state" \
    --node "$node=stall" --bound "$bound" --lifetime 200 </dev/null >"$dir/daemon.log" 2>&1 &
  echo $! >"$dir/pid"
  local tries id=
  for ((tries = 0; tries < 200; tries++)); do
    if grep -qx ready "$dir/state/log" 2>/dev/null && id=$(bed_mount_id "$dir/mnt"); then
      break
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "the FUSE file system of node $node did not come up:"
    sed 's/^/  /' "$dir/daemon.log"
    return 1
  fi
  echo "${id#*:}" >"$dir/conn"
  ln -sfn "$dir/mnt/$node" "$bed_work/card$k/$node"
}

# bed_stall_answer K NODE: the pending requests of the stalled node are
# answered with EIO, and so is every later one until bed_stall_arm.
bed_stall_answer() { : >"$(bed_stall_dir "$1" "$2")/state/answer"; }

# bed_stall_arm K NODE: the node's requests stall again.
bed_stall_arm() { rm -f "$(bed_stall_dir "$1" "$2")/state/answer"; }

# bed_stall_pending K NODE: the number of the node's requests now waiting.
bed_stall_pending() {
  local log
  log=$(bed_stall_dir "$1" "$2")/state/log
  awk '$1 == "pending" { n++ } $1 == "answered" { n-- } END { print n + 0 }' "$log" 2>/dev/null ||
    echo 0
}

# bed_stall_end: every stalled node's requests answered, its FUSE connection
# aborted (a request still in the kernel ends at once with an error), its
# file system unmounted and its daemon ended. None of these waits on the
# file system, so none can hang.
bed_stall_end() {
  local dir conn pid tries
  for dir in "${bed_stall_dirs[@]}"; do
    [ -d "$dir/state" ] && : >"$dir/state/answer"
    conn=$(cat "$dir/conn" 2>/dev/null)
    if [ -n "$conn" ] && [ -w "$kFuseConnections/$conn/abort" ]; then
      echo 1 >"$kFuseConnections/$conn/abort" 2>/dev/null || true
    fi
    if bed_mount_id "$dir/mnt" >/dev/null; then
      timeout 10 fusermount3 -u -z "$dir/mnt" >/dev/null 2>&1 ||
        timeout 10 umount -l "$dir/mnt" >/dev/null 2>&1 || true
    fi
    pid=$(cat "$dir/pid" 2>/dev/null)
    if [ -n "$pid" ]; then
      for ((tries = 0; tries < 50; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  bed_stall_dirs=()
}

# bed_stall_sweep DIR: stalled nodes' file systems left mounted under DIR by
# an earlier run that was killed before its end: their connections aborted
# (so that their daemons end) and their mounts detached.
bed_stall_sweep() {
  local id dir
  while read -r id dir; do
    [ -w "$kFuseConnections/${id#*:}/abort" ] && echo 1 >"$kFuseConnections/${id#*:}/abort"
    timeout 10 umount -l "$dir" >/dev/null 2>&1 || true
  done < <(awk -v top="$1/" '{
      for (i = 7; i < NF && $i != "-"; i++) continue
      if ($(i + 1) == "fuse.kdma_nodes" && index($5, top) == 1) print $3, $5
    }' /proc/self/mountinfo)
}

# bed_wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it
# succeeds (0) or SECONDS have passed (1).
bed_wait_until() {
  local tries=$(($1 * 10))
  shift
  while ! "$@"; do
    ((tries-- > 0)) || return 1
    sleep 0.1
  done
}

bed_lines_at_least() { [ "$(wc -l <"$1")" -ge "$2" ]; }

bed_stalled_run_ready() {
  [ -f "$1/windows.status" ] && return 0
  bed_lines_at_least "$1/windows.out" "$2" && bed_lines_at_least "$1/windows.err" "$3"
}

# check_stalled NAME STATUS K NODE [TOOL ARGUMENTS...]
# The .exe runs with the arguments while node NODE of device K stalls (see
# bed_stall_node). Once it has printed as many lines as $OUT and $ERR hold
# (30 s at most), its standard output and error must be those, and the
# node's request must still be waiting: all that the user sees of the run
# is there while the driver still holds the request. Then the request is
# answered with EIO; the program must end within 30 s with exit status
# STATUS and must have printed nothing more. Not run on the Linux build.
check_stalled() {
  local name=$1 status=$2 k=$3 node=$4
  shift 4
  bed_cases=$((bed_cases + 1))
  bed_case_dir=$bed_work/case$bed_cases
  bed_case_compared=0
  local dir=$bed_case_dir ok=1 log=$bed_case_dir/report
  mkdir -p "$dir/windows"
  cp -R "$bed_work/inputs/." "$dir/windows/"
  : >"$log"
  : >"$dir/windows.out"
  : >"$dir/windows.err"
  with_program "$OUT" | crlf >"$dir/expected.out"
  with_program "$ERR" | crlf >"$dir/expected.err"
  local out_lines err_lines
  out_lines=$(wc -l <"$dir/expected.out")
  err_lines=$(wc -l <"$dir/expected.err")

  bed_stall_arm "$k" "$node"
  (
    cd "$dir/windows" && bed_wine "$bed_exe" "$@" </dev/null >"$dir/windows.out" \
      2>"$dir/windows.err"
    echo $? >"$dir/windows.status.new" && mv "$dir/windows.status.new" "$dir/windows.status"
  ) </dev/null >/dev/null 2>&1 &
  local runner=$!

  {
    bed_wait_until 30 bed_stalled_run_ready "$dir" "$out_lines" "$err_lines" ||
      echo "  the lines did not come within 30 s"
    local pending
    pending=$(bed_stall_pending "$k" "$node")
    if [ -f "$dir/windows.status" ]; then
      echo "  the program ended (status $(cat "$dir/windows.status")) before its request was answered"
      ok=0
    elif [ "$pending" = 0 ]; then
      echo "  no request of the program was waiting on $node"
      ok=0
    fi
    normalize_times <"$dir/windows.out" >"$dir/stalled.out.n"
    normalize_times <"$dir/windows.err" >"$dir/stalled.err.n"
    bed_compare "standard output while the request waits" "$dir/expected.out" \
      "$dir/stalled.out.n" || ok=0
    bed_compare "standard error while the request waits" "$dir/expected.err" \
      "$dir/stalled.err.n" || ok=0

    bed_stall_answer "$k" "$node"
    if bed_wait_until 30 test -f "$dir/windows.status"; then
      wait "$runner" 2>/dev/null
      local got
      got=$(cat "$dir/windows.status")
      if [ "$got" != "$status" ]; then
        echo "  exit status $got, expected $status"
        ok=0
      fi
    else
      echo "  the program did not end within 30 s of its request being answered"
      ok=0
    fi
    normalize_times <"$dir/windows.out" >"$dir/windows.out.n"
    normalize_times <"$dir/windows.err" >"$dir/windows.err.n"
    bed_compare "standard output at the end" "$dir/expected.out" "$dir/windows.out.n" || ok=0
    bed_compare "standard error at the end" "$dir/expected.err" "$dir/windows.err.n" || ok=0
  } >>"$log"
  bed_verdict "$name" "$ok" "$log"
}

# The closing line, and the test's status.
bed_finish() {
  echo "($bed_compared cases run on the Linux build too)"
  echo "$((bed_cases - bed_failures)) passed, $bed_failures failed"
  [ "$bed_failures" = 0 ]
  exit $?
}
