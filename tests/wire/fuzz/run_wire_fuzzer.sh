#!/usr/bin/env bash
# Builds the wire fuzzer with clang (libFuzzer, ASan, UBSan) and runs it.
# Usage: tests/wire/fuzz/run_wire_fuzzer.sh [seconds]   (default 120)
set -euo pipefail
cd "$(dirname "$0")/../../.."
SECONDS_TO_RUN=${1:-120}
# clang and its libFuzzer runtime are needed here only, not by the build.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi
BUILD_DIR=build/fuzz
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DYELVO_SANITIZE=ON -DYELVO_FUZZ=ON -DYELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${YELVO_JOBS:-8}" --target wire_fuzzer
CORPUS="$BUILD_DIR/wire_corpus"
mkdir -p "$CORPUS"
YFSX_FUZZ_SEED_DIR="$CORPUS" "$BUILD_DIR/tests/wire/wire_fuzzer" \
  -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=4096 "$CORPUS"
