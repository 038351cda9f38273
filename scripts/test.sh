#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build (warnings are errors; each
# benchmark runs once on a tiny input, the screen grabs run under Xvfb), the fuzz
# targets, then a build under AddressSanitizer and UndefinedBehaviorSanitizer. The three
# trees are the presets of CMakePresets.json; ccache keeps objects between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [ ! -x scripts/fuzz.sh ]; then
  echo "test.sh: scripts/fuzz.sh is missing or not executable" >&2
  exit 1
fi
scripts/fuzz.sh

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
