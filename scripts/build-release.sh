#!/usr/bin/env bash
# Release build of the programs and the benchmarks into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B build/release -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DYELVO_SANITIZE=OFF \
  -DYELVO_BUILD_TESTS=OFF
cmake --build build/release -j "${YELVO_JOBS:-$(nproc)}"
