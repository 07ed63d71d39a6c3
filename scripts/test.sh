#!/usr/bin/env bash
# Builds and runs every test: the C++ unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer through ctest, then the Python extension (Release)
# and its pytest suite. The benchmarks compile once, in the Release tree that
# builds the extension: no test runs them, so the sanitizers gain nothing there.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export PIP_BREAK_SYSTEM_PACKAGES=1

JOBS="${JOBS:-$(nproc)}"
BUILD_DIR="${BUILD_DIR:-build/test}"
# Line tables only (-g1): sanitizer stack traces keep file and line, and the
# build stays a fraction of full debug info's size on a small CI disk. -O1 is
# what the sanitizers' authors advise: it compiles in about 60 % of -O2's time,
# and the tests run about as fast. The precompiled headers take another tenth
# off; ccache caches files compiled with them only with this sloppiness.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTAVRISK_SANITIZE=ON -DTAVRISK_BUILD_TESTS=ON -DTAVRISK_BUILD_BENCH=OFF -DTAVRISK_PCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

# The graph-algorithm cross-checks run the driver the C++ build just made.
ALGO_DRIVER="$BUILD_DIR/tests/algo/algo_crosscheck"
[[ "$ALGO_DRIVER" = /* ]] || ALGO_DRIVER="$PWD/$ALGO_DRIVER"
TAVRISK_ALGO_DRIVER="$ALGO_DRIVER" python3 -m pytest -q tests/algo

# The module is built as users build it, by pip, in pyproject.toml's build
# directory (build/python); the same Release build compiles the benchmarks
# from the libraries the module links (they land in build/python/bench).
CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" python3 -m pip install -q . \
  -C cmake.define.TAVRISK_BUILD_BENCH=ON -C build.targets=all
python3 -m pytest -q tests/python
