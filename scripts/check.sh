#!/usr/bin/env bash
# Installs what is missing (Debian packages, when run as root), builds every
# configuration that CI checks and runs every test. Run from anywhere:
#   bash scripts/check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
          valgrind xxd)
# The Windows program: the MinGW-w64 cross toolchain, and Wine to run its checks.
packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine64)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    exit 1
  fi
fi

# Warnings are errors here, as in CI.
export CI="${CI:-true}"

# Runs one test preset and adds its test count to the tally of the closing
# line.
tests_passed=0
run_tests() {
  mkdir -p build
  ctest --preset "$1" | tee "build/ctest-$1.log"
  local count
  count=$(grep -oE 'tests passed, 0 tests failed out of [0-9]+' "build/ctest-$1.log" |
    grep -oE '[0-9]+$' || echo 0)
  tests_passed=$((tests_passed + count))
}

for preset in default sanitize; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  run_tests "$preset"
done

# --- Benchmarks: built so that they keep compiling. Running them is by hand
# (README, Benchmarks); their timings never fail a check.
echo "== bench: configure, build"
cmake --preset bench >/dev/null
cmake --build --preset bench

# --- Windows: kdma_rw.exe cross-built with MinGW-w64 (preset windows, in
# build/windows) and checked under Wine, each case beside the Linux build on
# the simulated card (preset wine, in build/win-helper; building it builds
# the windows preset too).
echo "== windows: cross build, checks under Wine"
cmake --preset wine >/dev/null
cmake --build --preset wine
run_tests wine

# --- Fuzzing: the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; build/fuzz). Each target runs for a bounded
# time, side by side, from its seed corpus in fuzz/corpus/<target> (what it
# learns stays in build/fuzz/corpus/<target>). Any finding fails the check:
# a crash, a sanitizer report, a leak, a broken invariant, an input that
# runs over 10 s; its input is left in build/fuzz/findings/.
fuzz_targets=(fuzz_command_line fuzz_presentation fuzz_driver)
fuzz_seconds="${KDMA_FUZZ_SECONDS:-60}"
echo "== fuzz: configure, build, run each target for ${fuzz_seconds} s"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/findings
fuzz_pids=()
for target in "${fuzz_targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$target"
  UBSAN_OPTIONS=print_stacktrace=1 "build/fuzz/fuzz/$target" -max_total_time="$fuzz_seconds" \
    -timeout=10 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$target-" \
    "build/fuzz/corpus/$target" "fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1 &
  fuzz_pids+=($!)
done
fuzz_failed=0
for i in "${!fuzz_targets[@]}"; do
  target="${fuzz_targets[$i]}"
  if wait "${fuzz_pids[$i]}"; then
    echo "$target: $(grep -E '^(Done|stat::average_exec_per_sec)' "build/fuzz/$target.log" | tr '\n' ' ')"
  else
    fuzz_failed=1
    echo "== $target: FINDING (build/fuzz/$target.log, build/fuzz/findings/)" >&2
    grep -v '^#' "build/fuzz/$target.log" | tail -60 >&2
  fi
done
[ "$fuzz_failed" -eq 0 ]

echo "== all checks passed"
echo "check: ${tests_passed} passed, 0 failed"
