#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests (arguments go to ctest,
# e.g. -R Sasl for the parallel SASL exchanges; default: every test). Not
# part of the CI command; run it after changing locking.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test

BUILD_DIR=${YELVO_TSAN_BUILD_DIR:-build/tsan}
JOBS=${YELVO_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYELVO_TSAN=ON \
  -DYELVO_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$JOBS"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
