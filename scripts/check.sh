#!/usr/bin/env bash
# Installs what is missing (Debian packages, when run as root), builds every
# configuration that CI checks and runs every test. Run from anywhere:
#   bash scripts/check.sh
# For day-to-day work, a shorter check:
#   KDMA_QUICK=1 bash scripts/check.sh
# KDMA_QUICK=1 leaves out the longest test (LongLoop.LargestRoundCountEndsInFull,
# some two minutes) and fuzzes each target for 10 s instead of 60 s;
# KDMA_FUZZ_SECONDS sets the fuzzing time either way. CI runs the full check.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
          valgrind xxd)
# kdma_perf's command line and JSON: header-only libraries, which the cross
# build of kdma_perf.exe takes from the host too.
packages+=(libcli11-dev nlohmann-json3-dev)
# The Windows program: the MinGW-w64 cross toolchain, and Wine to run its checks
# (wine64: the 64-bit loader the checks use, /usr/lib/wine/wine64; wine: the
# wine command on PATH, for running the .exe by hand).
packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine64 wine)
# A node whose requests stall in the driver, for the Windows checks: a FUSE
# file system.
packages+=(fuse3 python3-fusepy)
# kdma_perf's JUnit reports, validated against the format's schema and read
# as a CI server reads them.
packages+=(libxml2-utils python3-junitparser)
# kdma_perf --metrics: its textfile checked by promtool (prometheus), and
# the node exporter that collects it.
packages+=(prometheus prometheus-node-exporter)
# The programs installed as a Linux tool: the Debian package made by cpack
# (dpkg-shlibdeps), checked by lintian, and its man pages rendered by man.
packages+=(dpkg-dev lintian man-db)
# The order of a result document's syncs and its rename, seen in its
# system calls.
packages+=(strace)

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

quick=
case "${KDMA_QUICK:-}" in '' | 0) ;; *) quick=1 ;; esac
# What the quick check leaves out: CTest test names, an anchored regex.
quick_excluded='^LongLoop\.LargestRoundCountEndsInFull$'
if [ -n "$quick" ]; then
  echo "== quick check (KDMA_QUICK=$KDMA_QUICK): not run: LongLoop.LargestRoundCountEndsInFull"
fi

# Runs one test preset (stopping the check when any test fails) and adds its
# counts to the tally of the closing line, in test cases. A CTest test of
# the test program (a shard, or one case run on its own) leaves GoogleTest's
# report of the cases it ran, in the file its GTEST_OUTPUT names
# (tests/CMakeLists.txt): its cases count as GoogleTest reports them, a
# skipped (GTEST_SKIP) or disabled one as skipped. Any other CTest test (a
# script) counts as one. CTest counts a skipped test (its SKIP_RETURN_CODE
# or SKIP_REGULAR_EXPRESSION) among the "out of N" and the percentage
# passed, and lists it under "The following tests did not run:" as
# "(Skipped)"; a disabled one is listed there as "(Disabled)" but left out
# of N. Tests the quick check leaves out count as skipped, one each.
tests_passed=0
tests_skipped=0
run_tests() {
  local log="build/ctest-$1.log" exclude=() reports=()
  mkdir -p build
  if [ -n "$quick" ]; then exclude=(-E "$quick_excluded"); fi
  # The reports this run leaves, and none of them left over from an earlier run.
  mapfile -t reports < <(ctest --preset "$1" "${exclude[@]}" --show-only=json-v1 |
    grep -oE '"GTEST_OUTPUT=json:[^"]+"' | sed -E 's/^"GTEST_OUTPUT=json:(.*)"$/\1/')
  rm -f "${reports[@]}"
  ctest --preset "$1" "${exclude[@]}" | tee "$log"
  local total skipped disabled excluded=0
  total=$(sed -nE 's/^[0-9]+% tests passed, 0 tests failed out of ([0-9]+)$/\1/p' "$log")
  [ -n "$total" ] || { echo "check: no test count in $log" >&2; exit 1; }
  skipped=$(sed -n '/^The following tests did not run:$/,/^$/p' "$log" | grep -cE '\(Skipped\)$' || true)
  disabled=$(sed -n '/^The following tests did not run:$/,/^$/p' "$log" | grep -cE '\(Disabled\)$' || true)
  if [ -n "$quick" ]; then
    excluded=$(ctest --preset "$1" -N -R "$quick_excluded" | sed -nE 's/^Total Tests: ([0-9]+)$/\1/p')
  fi
  # GoogleTest's JSON report: the run's totals at the top, two spaces in;
  # a case's "result" is COMPLETED, SKIPPED or SUPPRESSED (disabled).
  local report cases cases_skipped
  for report in "${reports[@]}"; do
    cases=
    [ -f "$report" ] && cases=$(sed -nE 's/^  "tests": ([0-9]+),$/\1/p' "$report")
    [ -n "$cases" ] || { echo "check: no GoogleTest report in $report" >&2; exit 1; }
    cases_skipped=$(grep -cE '"result": "(SKIPPED|SUPPRESSED)"' "$report" || true)
    tests_passed=$((tests_passed + cases - cases_skipped))
    tests_skipped=$((tests_skipped + cases_skipped))
  done
  tests_passed=$((tests_passed + total - skipped - ${#reports[@]}))
  tests_skipped=$((tests_skipped + skipped + disabled + ${excluded:-0}))
}

for preset in default sanitize; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  run_tests "$preset"
done

# --- Threads: the tests that run requests on several threads, and the
# watchdog's, under ThreadSanitizer (preset tsan, in build/tsan; its test
# preset picks them by name). Any report fails its test (halt_on_error).
# The test the quick check leaves out is not among them: nothing to exclude.
echo "== tsan: configure, build, test"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
quick= run_tests tsan

# --- Benchmarks: built so that they keep compiling. Running them is by hand
# (README, Benchmarks); their timings never fail a check.
echo "== bench: configure, build"
cmake --preset bench >/dev/null
cmake --build --preset bench

# --- Windows: kdma_rw.exe cross-built with MinGW-w64 (preset windows, in
# build/windows), then checked under Wine, each case beside the Linux build
# on the simulated card (preset wine, in build/win-helper, handed the .exe).
echo "== windows: cross build"
cmake --preset windows >/dev/null
cmake --build --preset windows
echo "== wine: configure with the .exe, build, checks under Wine"
cmake --preset wine -DKDMA_WINDOWS_EXE="$PWD/build/windows/src/kdma_rw.exe" >/dev/null
cmake --build --preset wine
run_tests wine

# --- Fuzzing: the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; build/fuzz). Each target runs for a bounded
# time, side by side, from its seed corpus in fuzz/corpus/<target> (what it
# learns stays in build/fuzz/corpus/<target>). Any finding fails the check:
# a crash, a sanitizer report, a leak, a broken invariant, an input that
# runs over 10 s; its input is left in build/fuzz/findings/.
fuzz_targets=(fuzz_command_line fuzz_presentation fuzz_driver)
if [ -n "$quick" ]; then
  fuzz_seconds="${KDMA_FUZZ_SECONDS:-10}"
else
  fuzz_seconds="${KDMA_FUZZ_SECONDS:-60}"
fi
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
echo "check: ${tests_passed} passed, 0 failed, ${tests_skipped} skipped"
