#!/usr/bin/env bash
# What the built kdma_rw.exe, kdma_perf.exe and kdma_sim.exe carry, read back
# out of each file with the cross toolchain's windres and objdump: the
# application manifest (exactly the project's, asking for no elevation, in
# the UTF-8 code page and long-path aware), the version resource (the
# project's version, the program's name, the company, the licence's
# copyright line and the product), and imports of system DLLs alone (the
# MinGW runtime is linked in statically, so each .exe runs on its own).
# Environment: KDMA_EXE, KDMA_PERF_EXE, KDMA_SIM_EXE, KDMA_WINDRES, KDMA_OBJDUMP, KDMA_SOURCE_DIR,
# KDMA_VERSION, KDMA_WINE_WORK.
set -uo pipefail
export LC_ALL=C

work_top=$KDMA_WINE_WORK/resources
rm -rf "$work_top"
mkdir -p "$work_top"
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

# check_program EXE: the resources and imports of one built program.
check_program() {
  local exe=$1 name work count ok levels major minor patch line dlls dll
  name=$(basename "$exe" .exe)
  work=$work_top/$name
  mkdir -p "$work"
  [ -f "$exe" ] || { echo "no Windows program at $exe" >&2; exit 1; }
  "$KDMA_WINDRES" -i "$exe" -O rc -o "$work/resources.rc" ||
    { echo "windres cannot read the resources of $exe" >&2; exit 1; }

  # windres shows the manifest (type 24, RT_MANIFEST) as quoted strings with
  # "" for a quote and \n for a line end.
  count=$(grep -c '^1 24 /\* RT_MANIFEST \*/$' "$work/resources.rc")
  ok=1
  [ "$count" = 1 ] || { echo "  $count manifest resources with ID 1, expected 1"; ok=0; }
  verdict "$name: one manifest resource, ID 1 (the one a process is created with)" "$ok"

  sed -n '/^1 24 \/\* RT_MANIFEST \*\/$/,/^END$/p' "$work/resources.rc" |
    sed -n '/^  "/p' | sed -e 's/^  "//' -e 's/"$//' -e 's/""/"/g' | tr -d '\n' |
    sed 's/\\n/\n/g' >"$work/manifest.xml"
  ok=1
  if ! cmp -s "$KDMA_SOURCE_DIR/src/tools/windows/kdma_rw.manifest" "$work/manifest.xml"; then
    echo "  embedded manifest (>) differs from src/tools/windows/kdma_rw.manifest (<):"
    diff "$KDMA_SOURCE_DIR/src/tools/windows/kdma_rw.manifest" "$work/manifest.xml" | head -20
    ok=0
  fi
  verdict "$name: the embedded manifest is the project's" "$ok"

  levels=$(grep -o 'requestedExecutionLevel level="[A-Za-z]*"' "$work/manifest.xml")
  ok=1
  [ "$levels" = 'requestedExecutionLevel level="asInvoker"' ] ||
    { echo "  execution levels: ${levels:-none}"; ok=0; }
  verdict "$name: the manifest asks for no elevation: asInvoker" "$ok"

  ok=1
  grep -q '<activeCodePage [^>]*>UTF-8</activeCodePage>' "$work/manifest.xml" ||
    { echo "  no UTF-8 active code page"; ok=0; }
  grep -q '<longPathAware [^>]*>true</longPathAware>' "$work/manifest.xml" ||
    { echo "  not long-path aware"; ok=0; }
  verdict "$name: the manifest sets the UTF-8 code page and long-path awareness" "$ok"

  IFS=. read -r major minor patch <<<"$KDMA_VERSION"
  ok=1
  for line in " FILEVERSION $major, $minor, $patch, 0" " PRODUCTVERSION $major, $minor, $patch, 0" \
    "      VALUE \"FileVersion\", \"$KDMA_VERSION\"" \
    "      VALUE \"ProductVersion\", \"$KDMA_VERSION\"" \
    "      VALUE \"OriginalFilename\", \"$name.exe\"" \
    "      VALUE \"InternalName\", \"$name\""; do
    grep -qxF "$line" "$work/resources.rc" || { echo "  no line: $line"; ok=0; }
  done
  verdict "$name: the version resource carries version $KDMA_VERSION and its name" "$ok"

  ok=1
  for line in "      VALUE \"CompanyName\", \"The kdma_rw developers\"" \
    "      VALUE \"LegalCopyright\", \"$copyright\"" "      VALUE \"ProductName\", \"kdma_rw\""; do
    grep -qxF "$line" "$work/resources.rc" || { echo "  no line: $line"; ok=0; }
  done
  verdict "$name: the version resource names the company, the licence's copyright and the product" "$ok"

  "$KDMA_OBJDUMP" -p "$exe" >"$work/headers.txt"
  ok=1
  grep -q '^Subsystem[[:space:]]*00000003' "$work/headers.txt" ||
    { echo "  not a console program"; ok=0; }
  grep -q 'file format pei-x86-64' "$work/headers.txt" || { echo "  not a 64-bit x86 program"; ok=0; }
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$work/headers.txt" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | setupapi.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
      *) echo "  imports $dll, which is not part of Windows"; ok=0 ;;
    esac
  done
  verdict "$name: a 64-bit console program importing system DLLs only ($dlls)" "$ok"
}

copyright=$(grep -m 1 '^Copyright ' "$KDMA_SOURCE_DIR/LICENSE")
check_program "$KDMA_EXE"
check_program "$KDMA_PERF_EXE"
check_program "$KDMA_SIM_EXE"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
