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

for preset in default sanitize; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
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
ctest --preset wine

echo "== all checks passed"
