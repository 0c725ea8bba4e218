#!/usr/bin/env bash
# Release build of the programs into build/release/bin. With
# YELVO_BUILD_BENCH=ON (scripts/bench.sh) the benchmarks are built as well,
# into build/release/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${YELVO_BUILD_BENCH:-OFF}
if [ "$bench" = ON ]; then
  ./scripts/install-deps.sh --test
else
  ./scripts/install-deps.sh
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B build/release -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DYELVO_SANITIZE=OFF \
  -DYELVO_BUILD_TESTS=OFF \
  -DYELVO_BUILD_BENCH="$bench" >/dev/null
cmake --build build/release -j "${YELVO_JOBS:-$(nproc)}"
