#!/usr/bin/env bash
# Sets up, builds and starts the application; arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target orvan
exec build/bin/orvan "$@"
