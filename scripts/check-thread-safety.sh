#!/usr/bin/env bash
# Builds everything with clang and -Wthread-safety, which checks the lock
# annotations (ABSL_GUARDED_BY and friends); a finding fails the build. Not
# part of the CI command; run it after changing locking.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --clang

BUILD_DIR=${YELVO_CLANG_BUILD_DIR:-build/clang}
JOBS=${YELVO_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DYELVO_THREAD_SAFETY_ANALYSIS=ON \
  -DYELVO_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS" "$@"
