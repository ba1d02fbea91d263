#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
cmake --build build --target dist
cd build && ctest --output-on-failure -j "$(nproc)" "$@"
