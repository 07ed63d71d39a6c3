#!/usr/bin/env bash
# Builds and runs every test: the C++ unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer through ctest, then the Python extension (Release)
# and its pytest suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export PIP_BREAK_SYSTEM_PACKAGES=1

JOBS="${JOBS:-$(nproc)}"
BUILD_DIR="${BUILD_DIR:-build/test}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRISK_SANITIZE=ON -DTAVRISK_BUILD_TESTS=ON -DTAVRISK_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

python3 -m pip install -q .
python3 -m pytest -q tests/python
