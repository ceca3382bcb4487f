#!/usr/bin/env bash
# The Windows build's package as its user gets it: cpack makes a zip holding
# the built programs byte for byte (kdma_rw.exe, kdma_perf.exe and the
# simulated card kdma_sim.exe), README.txt and LICENSE.txt, both with CR LF
# line ends. README.txt is the user's: no developer matter, no program that
# is not in the zip, lines an 80-column console shows whole, and its
# commands run (on this build's simulated card). The README's figures of the
# programs' sizes are those of the built files.
# Environment: KDMA_EXE, KDMA_PERF_EXE, KDMA_SIM_EXE, KDMA_SIM, KDMA_WINDOWS_BUILD_DIR,
# KDMA_SOURCE_DIR, KDMA_VERSION, KDMA_CMAKE, KDMA_CPACK, KDMA_WINE_WORK.
set -uo pipefail
export LC_ALL=C

work=$KDMA_WINE_WORK/package
rm -rf "$work"
mkdir -p "$work/unpacked"
config=$KDMA_WINDOWS_BUILD_DIR/CPackConfig.cmake
[ -f "$config" ] || { echo "no $config: build preset windows first" >&2; exit 1; }

if ! "$KDMA_CPACK" --config "$config" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL cpack"
  exit 1
fi
name=kdma_rw-$KDMA_VERSION-win64
zip=$work/$name.zip
[ -f "$zip" ] || { cat "$work/cpack.log"; echo "FAIL no $zip"; exit 1; }

passed=0
failed=0
verdict() {
  if [ "$2" = 1 ]; then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1"
    failed=$((failed + 1))
  fi
}

programs=(kdma_perf.exe kdma_rw.exe kdma_sim.exe)

ok=1
listing=$(cd "$work/unpacked" && "$KDMA_CMAKE" -E tar tf "$zip" | grep -v '/$' | sort | tr '\n' ' ')
expected=$(printf "$name/%s\n" "${programs[@]}" LICENSE.txt README.txt | sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || { echo "  the zip holds: $listing"; ok=0; }
verdict "the zip holds ${programs[*]}, README.txt and LICENSE.txt in $name/" "$ok"

(cd "$work/unpacked" && "$KDMA_CMAKE" -E tar xf "$zip")
top=$work/unpacked/$name
ok=1
for program in "${programs[@]}"; do
  built=$(dirname "$KDMA_EXE")/$program
  [ "$program" = kdma_perf.exe ] && built=$KDMA_PERF_EXE
  cmp -s "$built" "$top/$program" || { echo "  $program is not the built $built"; ok=0; }
done
verdict "the programs are the built ones" "$ok"

# crlf_only FILE: every line of FILE ends in CR LF, the last one included,
# and no CR stands anywhere else.
crlf_only() {
  [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ] &&
    [ "$(grep -c -v $'\r$' "$1")" = 0 ] && [ "$(tr -cd '\r' <"$1" | wc -c)" = "$(wc -l <"$1")" ]
}
ok=1
for file in README.txt LICENSE.txt; do
  crlf_only "$top/$file" || { echo "  $file has a line not ending in CR LF"; ok=0; }
done
verdict "README.txt and LICENSE.txt end every line in CR LF" "$ok"

ok=1
sed 's/$/\r/' "$KDMA_SOURCE_DIR/LICENSE" | cmp -s - "$top/LICENSE.txt" ||
  { echo "  LICENSE.txt is not LICENSE with CR LF line ends"; ok=0; }
verdict "LICENSE.txt is the licence" "$ok"

tr -d '\r' <"$top/README.txt" >"$work/readme.lf"
readme=$work/readme.lf
ok=1
[ "$(head -n 1 "$readme")" = "kdma_rw $KDMA_VERSION for 64-bit Windows" ] ||
  { echo "  its first line: $(head -n 1 "$readme")"; ok=0; }
if grep -n '@[A-Z_]*@' "$readme"; then ok=0; fi
if grep -n -i -E 'cmake|preset|build/|wine|xxd|fuzz|linux|README\.md|/usr/|\$ ' "$readme"; then
  echo "  (developer matter, above)"
  ok=0
fi
if awk 'length > 78 { print "  line " NR " has " length " characters"; bad = 1 } END { exit !bad }' \
  "$readme"; then
  ok=0
fi
verdict "README.txt is the user's: its version, no developer matter, lines of 78 characters at most" "$ok"

ok=1
named=$(grep -o -E 'kdma_[a-z]+(\.exe)?' "$readme" | sed 's/\.exe$//' | sort -u | tr '\n' ' ')
shipped=$(printf '%s\n' "${programs[@]}" | sed 's/\.exe$//' | sort | tr '\n' ' ')
[ "$named" = "$shipped" ] || { echo "  it names: $named; the zip holds: $shipped"; ok=0; }
for topic in 'PATH' 'Command Prompt' 'Device Manager' 'error code: 5' 'error code: 32' \
  'if errorlevel 1' '%ERRORLEVEL% NEQ 0' 'Unblock' 'First commands'; do
  grep -q -F "$topic" "$readme" || { echo "  nothing on: $topic"; ok=0; }
done
grep -q 'without a card' "$readme" || { echo "  nothing on kdma_sim.exe"; ok=0; }
verdict "README.txt names the programs in the zip and no other, and covers what a user meets" "$ok"

# The steps name the folder the zip unpacks into, and no other, and the
# mark of the download is taken off every file in it (a Get-ChildItem
# without -Recurse lists the folder's own entries only).
ok=1
folder="C:\\Tools\\$name"
folders=$(grep -o -E 'C:\\Tools(\\[A-Za-z0-9._-]+)?' "$readme" | sort -u | tr '\n' ' ')
[ "$folders" = "C:\\Tools $folder " ] || { echo "  its folders: $folders; the zip's: $name"; ok=0; }
grep -q -x -F "    Get-ChildItem -Recurse $folder | Unblock-File" "$readme" ||
  { echo "  no Get-ChildItem -Recurse $folder | Unblock-File"; ok=0; }
grep -q -x -F "    set PATH=%PATH%;$folder" "$readme" || { echo "  no PATH of $folder"; ok=0; }
verdict "README.txt's steps are the zip's: its folder $name, every file unblocked" "$ok"

# Its commands, the indented lines that start with a program's name (what
# follows a || left out), on this build's simulated card: kdma_rw.exe's as
# kdma_sim's, kdma_perf.exe's after perf. They must end with 0, but for -h
# (255, as every command line that runs nothing) and those that make a
# failure on purpose with a card option.
ok=1
mkdir -p "$work/commands"
count=0
while IFS= read -r line; do
  read -r -a words <<<"$line"
  program=${words[0]}
  words=("${words[@]:1}")
  case "$program" in
    kdma_rw.exe) words=(-- "${words[@]}") ;;
    kdma_perf.exe) words=(-- perf "${words[@]}") ;;
  esac
  case " ${words[*]} " in
    " -- -h ") want=255 ;;
    *" --corrupt "*) want=1 ;;
    *" --open-error "*) want=255 ;;
    *) want=0 ;;
  esac
  (cd "$work/commands" && timeout 120 "$KDMA_SIM" "${words[@]}") </dev/null >"$work/command.out" 2>&1
  got=$?
  count=$((count + 1))
  if [ "$got" != "$want" ]; then
    echo "  \"$line\" ended with $got, expected $want:"
    sed 's/^/    /' "$work/command.out" | head -5
    ok=0
  fi
done < <(sed -n -e 's/ *||.*$//' -e 's/^    \(kdma_[a-z]*\.exe .*\)$/\1/p' "$readme")
[ "$count" -ge 10 ] || { echo "  only $count commands found"; ok=0; }
verdict "README.txt's $count commands run on the simulated card" "$ok"

# size_of WHAT: the figure the README gives for build/windows/src/WHAT, in
# bytes ("some 230 KB", "some 1.8 MB").
size_of() {
  tr '\n' ' ' <"$KDMA_SOURCE_DIR/README.md" |
    grep -o -E "build/windows/src/$1\` +\\(some [0-9.]+ +[KM]B" | head -n 1 |
    awk '{ unit = $NF == "MB" ? 1000000 : 1000; print int($(NF - 1) * unit) }'
}
ok=1
for program in "${programs[@]}"; do
  built=$(dirname "$KDMA_EXE")/$program
  [ "$program" = kdma_perf.exe ] && built=$KDMA_PERF_EXE
  said=$(size_of "$program")
  real=$(stat -c %s "$built")
  if [ -z "$said" ]; then
    echo "  the README gives no size of $program"
    ok=0
  elif [ $((real * 4)) -lt $((said * 3)) ] || [ $((real * 4)) -gt $((said * 5)) ]; then
    echo "  the README says some $said bytes for $program; it has $real"
    ok=0
  fi
done
verdict "the README's sizes of the programs are those of the built files, within a quarter" "$ok"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
