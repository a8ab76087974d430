#!/usr/bin/env bash
# Builds everything and runs every test: natively, then the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh all
jobs=$(nproc)

echo "== native build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$jobs"
ctest --preset linux -j"$jobs"

echo "== native build with AddressSanitizer and UndefinedBehaviorSanitizer; short fuzz runs"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
ctest --preset sanitize

echo "== Windows build (MinGW-w64) and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
scripts/with-wine.sh ctest --preset windows
