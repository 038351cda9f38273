#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DORVAN_BUILD_FUZZ=ON -DORVAN_BUILD_TESTS=OFF -DORVAN_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=0"
# The fuzz tests live in the fuzz/ subdirectory (tests are off in this tree).
ctest --test-dir build-fuzz/fuzz --no-tests=error --output-on-failure -j "$(nproc)"
