#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (those alone, not the application) and runs
# each for a bounded time. No targets, no fuzz tests, or a failed run is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "fuzz.sh: no fuzz targets in fuzz/" >&2
  exit 1
fi
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths below the checkout count relative to it, and the build folder is left out of
  # the hash of -g compiles, so clones in other places share objects.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_COMPILER=clang++ -DORVAN_BUILD_FUZZ=ON -DORVAN_BUILD_TESTS=OFF -DORVAN_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target orvan_fuzz_targets
export ASAN_OPTIONS="detect_leaks=0"
# The fuzz tests live in the fuzz/ subdirectory (tests are off in this tree).
ctest --test-dir build-fuzz/fuzz --no-tests=error --output-on-failure -j "$jobs"
