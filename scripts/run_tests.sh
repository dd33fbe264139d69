#!/usr/bin/env bash
# Builds and runs the whole test suite twice: an optimised build, then one with the address and
# undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DFL_TESTS=ON -DFL_SANITIZE=OFF
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/build.sh build-asan -DFL_TESTS=ON -DFL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# A short bounded fuzz run of every harness (skipped with a message without clang/libFuzzer).
bash scripts/fuzz.sh 10
