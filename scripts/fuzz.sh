#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (those alone, not the application) and runs
# each for a bounded time. No targets, no fuzz tests, or a failed run is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "fuzz.sh: no fuzz targets in fuzz/" >&2
  exit 1
fi

# The verdicts read function names from the sanitizers' reports (the leak suppressions, the
# HDF5 target's classifier). Unnamed frames would be judged as nobody's, so a report that
# comes out unsymbolized stops the run here, before any fuzzing.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in "$(command -v llvm-symbolizer || true)" /usr/lib/llvm-14/bin/llvm-symbolizer; do
    if [ -n "$s" ] && [ -x "$s" ]; then export ASAN_SYMBOLIZER_PATH="$s"; break; fi
  done
fi
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
cat > "$probe_dir/probe.cpp" <<'CPP'
#include <sanitizer/common_interface_defs.h>
extern "C" __attribute__((noinline)) void orvan_symbolizer_probe() { __sanitizer_print_stack_trace(); }
int main() { orvan_symbolizer_probe(); }
CPP
clang++ -g -O0 -fsanitize=address "$probe_dir/probe.cpp" -o "$probe_dir/probe"
if ! "$probe_dir/probe" 2>&1 | grep -q "in orvan_symbolizer_probe"; then
  echo "fuzz.sh: sanitizer reports come out without function names: llvm-symbolizer is missing" >&2
  echo "fuzz.sh: install Debian's llvm-14 (scripts/install-deps.sh) or set ASAN_SYMBOLIZER_PATH" >&2
  exit 1
fi

jobs=$(nproc)
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
