#!/usr/bin/env bash
# Installs what is missing (also the test and benchmark packages), builds
# with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors),
# and runs every test.
# Benchmarks are compiled too (so they keep building) but only run from
# scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test

BUILD_DIR=${YELVO_TEST_BUILD_DIR:-build/asan}
JOBS=${YELVO_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYELVO_SANITIZE=ON \
  -DYELVO_WERROR=ON \
  -DYELVO_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
