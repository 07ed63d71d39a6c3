#!/usr/bin/env bash
# Builds and runs every test: the Python extension (Release) and its pytest
# suite, and beside them the C++ unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer through ctest. The benchmarks compile once, in the
# Release tree that builds the extension: no test runs them, so the sanitizers
# gain nothing there.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export PIP_BREAK_SYSTEM_PACKAGES=1

JOBS="${JOBS:-$(nproc)}"
BUILD_DIR="${BUILD_DIR:-build/test}"
LOG_DIR="$BUILD_DIR/logs"
mkdir -p "$LOG_DIR"

# Each pytest suite runs on one core, so it runs beside a build or ctest that
# keeps the other cores busy: in the background, its output held in a file and
# shown when it ends, so that the logs do not interleave. A step that fails
# stops what still runs beside it.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
beside() {
  local log="$LOG_DIR/$1"; shift
  "$@" >"$log" 2>&1 &
}
# Waits for the step `beside` started (pid $1, log $2), shows its output and
# fails if it failed.
joined() {
  local rc=0
  wait "$1" || rc=$?
  echo "=== $2 (exit $rc)"
  cat "$LOG_DIR/$2"
  return "$rc"
}

# ccache caches files compiled with the precompiled headers (both builds use
# them) only with this sloppiness. In its depend mode it takes the headers a
# file read from the compiler's dependency file instead of running the
# preprocessor once more for each file it has not cached, as on a fresh CI
# machine.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"

# The module is built as users build it, by pip, in pyproject.toml's build
# directory (build/python); the same Release build compiles the benchmarks
# from the libraries the module links (they land in build/python/bench).
# It compiles eight files at a time, as the sanitizer tree below does and for
# the same reason: on two idle cores that takes the module's build from about
# 21 minutes to 10. The module's own files stay one at a time (see
# tavrisk-python/CMakeLists.txt: how deep a result it converts on a small
# stack depends on how they are compiled). A clash of file-local names falls
# back as below does.
pip_build() {
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" python3 -m pip install -q . \
    -C cmake.define.TAVRISK_BUILD_BENCH=ON -C build.targets=all \
    -C cmake.define.CMAKE_UNITY_BUILD="$1" -C cmake.define.CMAKE_UNITY_BUILD_BATCH_SIZE=8
}
if ! pip_build ON; then
  echo "=== the module's unity build failed; building it one file at a time:" >&2
  pip_build OFF
fi
beside python.log python3 -m pytest -q tests/python
PYTHON_TESTS=$!

# Line tables only (-g1): sanitizer stack traces keep file and line, and the
# build stays a fraction of full debug info's size on a small CI disk. -O1 is
# what the sanitizers' authors advise, and ctest takes no longer than at -O2;
# with the precompiled headers the libraries compile in about 70 % of -O2's
# CPU time.
# Most of a file's compile time goes to instantiating what the engine's
# headers use, once per file (the precompiled headers do not keep that), so
# this tree compiles its files eight at a time (a unity build): half the CPU
# time. A file whose file-local names clash with another's is set apart in its
# folder's CMakeLists.txt (SKIP_UNITY_BUILD_INCLUSION); until it is, the build
# falls back to one file at a time, slower but as thorough.
# ctest runs each test program in four GoogleTest shards rather than a process
# per case (see tavrisk_add_test in cmake/TavriskHelpers.cmake); a failing
# shard's output names the failing cases.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
  -DTAVRISK_SANITIZE=ON -DTAVRISK_BUILD_TESTS=ON -DTAVRISK_BUILD_BENCH=OFF -DTAVRISK_PCH=ON \
  -DTAVRISK_TEST_SHARDS=4
if ! cmake --build "$BUILD_DIR" -j "$JOBS"; then
  echo "=== the unity build failed; if a clash of file-local names did it, set that file apart" \
    "(SKIP_UNITY_BUILD_INCLUSION). Building one file at a time:" >&2
  cmake -S . -B "$BUILD_DIR" -DCMAKE_UNITY_BUILD=OFF
  cmake --build "$BUILD_DIR" -j "$JOBS"
fi

# The graph-algorithm cross-checks run the driver the C++ build just made.
ALGO_DRIVER="$BUILD_DIR/tests/algo/algo_crosscheck"
[[ "$ALGO_DRIVER" = /* ]] || ALGO_DRIVER="$PWD/$ALGO_DRIVER"
beside algo.log env TAVRISK_ALGO_DRIVER="$ALGO_DRIVER" python3 -m pytest -q tests/algo
ALGO_TESTS=$!

ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

rc=0
joined "$ALGO_TESTS" algo.log || rc=1
joined "$PYTHON_TESTS" python.log || rc=1
exit "$rc"
