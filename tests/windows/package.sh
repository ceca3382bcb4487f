#!/usr/bin/env bash
# The Windows build's package: cpack makes a zip holding kdma_rw.exe,
# kdma_perf.exe, the README and the LICENSE, byte for byte the built programs
# and the source's README and LICENSE.
# Environment: KDMA_EXE, KDMA_PERF_EXE, KDMA_WINDOWS_BUILD_DIR, KDMA_SOURCE_DIR,
# KDMA_VERSION, KDMA_CMAKE, KDMA_CPACK, KDMA_WINE_WORK.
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

failed=0
listing=$(cd "$work/unpacked" && "$KDMA_CMAKE" -E tar tf "$zip" | sort | tr '\n' ' ')
expected="$name/LICENSE $name/README.md $name/kdma_perf.exe $name/kdma_rw.exe "
if [ "$listing" = "$expected" ] || [ "$listing" = "$name/ $expected" ]; then
  echo "ok   the zip holds $name/kdma_rw.exe, $name/kdma_perf.exe, $name/README.md and $name/LICENSE"
else
  echo "FAIL the zip holds: $listing"
  failed=1
fi
(cd "$work/unpacked" && "$KDMA_CMAKE" -E tar xf "$zip")
if cmp -s "$KDMA_EXE" "$work/unpacked/$name/kdma_rw.exe" &&
  cmp -s "$KDMA_PERF_EXE" "$work/unpacked/$name/kdma_perf.exe" &&
  cmp -s "$KDMA_SOURCE_DIR/README.md" "$work/unpacked/$name/README.md" &&
  cmp -s "$KDMA_SOURCE_DIR/LICENSE" "$work/unpacked/$name/LICENSE"; then
  echo "ok   they are the built programs, the README and the LICENSE"
else
  echo "FAIL the zip's files differ from the built programs, the README or the LICENSE"
  failed=1
fi
echo "$((2 - failed)) passed, $failed failed"
[ "$failed" = 0 ]
