#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Arguments are passed on ("/log", "/debug").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build-run -G Ninja -DQORO_BUILD_TESTS=OFF -DQORO_BUILD_BENCH=OFF
cmake --build build-run -j "$(nproc)" --target qoroventrisk
exec ./build-run/src/qoroventrisk "$@"
