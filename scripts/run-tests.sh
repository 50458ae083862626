#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests: the normal build, then the
# ThreadSanitizer build of the tests (skip it with QORO_SKIP_TSAN=1).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DQORO_WERROR=ON -DQORO_BUILD_TESTS=ON -DQORO_BUILD_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

if [ "${QORO_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -G Ninja -DQORO_TSAN=ON -DQORO_BUILD_TESTS=ON -DQORO_BUILD_BENCH=OFF -DQORO_WERROR=ON
  cmake --build build-tsan -j "$jobs"
  # Address-space layout randomisation with many bits breaks the sanitizer's memory map: run without it.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    setarch "$(uname -m)" -R ctest --test-dir build-tsan --no-tests=error --output-on-failure -j "$jobs"
fi
