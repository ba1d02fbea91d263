#!/usr/bin/env bash
# Builds every DOS binary into dist/ (with the floppy image) and runs the demo.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
cmake --build build --target dist
bash tools/demo.sh build
