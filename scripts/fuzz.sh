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
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
