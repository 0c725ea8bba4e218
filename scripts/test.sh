#!/usr/bin/env bash
# Installs what is missing (also the test and benchmark packages), builds
# with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors),
# and runs every test: each test case in its own process under CTest
# (arguments go to ctest, e.g. -L unit), then every test binary once as one
# process, shuffled and repeated, so that tests which leak state into the
# next one fail here. Benchmarks are compiled too (so they keep building) but
# only run from scripts/bench.sh.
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
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest_rc=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@" || ctest_rc=$?

# Every binary as one process: shuffled, twice. The seed is in each log.
SHUFFLE_LOGS="$BUILD_DIR/shuffled"
rm -rf "$SHUFFLE_LOGS"
mkdir -p "$SHUFFLE_LOGS"
export SHUFFLE_LOGS
shuffle_rc=0
find "$BUILD_DIR/tests" -name '*_test' -type f -perm -u+x -print0 | sort -z |
  xargs -0 -P "$JOBS" -I{} sh -c '
    bin=$(basename "$1")
    log="$SHUFFLE_LOGS/$bin.log"
    if (cd "$(dirname "$1")" && "./$bin" --gtest_shuffle --gtest_repeat=2) >"$log" 2>&1; then
      echo "shuffled $bin: passed"
    else
      echo "shuffled $bin: FAILED (log: $log)"
      grep -E "Randomizing|^\[  FAILED  \]|ERROR: AddressSanitizer|runtime error" "$log" | head -40
      exit 1
    fi' _ {} || shuffle_rc=$?

if [ "$ctest_rc" -ne 0 ] || [ "$shuffle_rc" -ne 0 ]; then
  echo "tests failed (ctest: $ctest_rc, shuffled binaries: $shuffle_rc)" >&2
  exit 1
fi
