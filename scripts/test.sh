#!/usr/bin/env bash
# Installs what is missing (also the test and benchmark packages), builds
# with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors),
# and runs every test: each test case in its own process under CTest
# (arguments go to ctest, e.g. -L unit), then every test binary once as one
# process, shuffled and repeated, so that tests which leak state into the
# next one fail here. With YELVO_TEST_REPEAT_INTEGRATION=1 (.ci/run) the
# process, cluster and e2e tests then run twice more in random order.
# Benchmarks are compiled too (so they keep building) but only run from
# scripts/bench.sh.
#
# Every phase has a time limit, so a hang fails the run and says where it
# is instead of running into CI's limit (seconds; the defaults in brackets):
#   YELVO_INSTALL_TIMEOUT [900]    installing packages
#   YELVO_BUILD_TIMEOUT   [2700]   configuring and building
#   YELVO_CTEST_TIMEOUT   [300]    one test case under CTest that sets no
#                                  TIMEOUT property of its own (CTest names it)
#   YELVO_PHASE_TIMEOUT   [1800]   one CTest run as a whole
#   YELVO_STALL_TIMEOUT   [600]    a shuffled binary in which no test case
#                                  started or ended for that long: its thread
#                                  stacks go into its log (gdb, when installed),
#                                  it is killed with its children, and the run
#                                  names the test case that hung
set -euo pipefail
cd "$(dirname "$0")/.."

INSTALL_TIMEOUT=${YELVO_INSTALL_TIMEOUT:-900}
BUILD_TIMEOUT=${YELVO_BUILD_TIMEOUT:-2700}
CTEST_TIMEOUT=${YELVO_CTEST_TIMEOUT:-300}
PHASE_TIMEOUT=${YELVO_PHASE_TIMEOUT:-1800}
export STALL_TIMEOUT=${YELVO_STALL_TIMEOUT:-600}

# Runs a phase with a time limit; when it expires, says which phase and how
# long, and fails with 124. On a terminal the phase stays in the foreground
# process group, so that Ctrl-C still reaches it.
TIMEOUT_MODE=()
if [ -t 0 ]; then TIMEOUT_MODE=(--foreground); fi
phase() {
  local name=$1 limit=$2 rc=0 start=$SECONDS
  shift 2
  timeout "${TIMEOUT_MODE[@]}" --kill-after=30 "$limit" "$@" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "TIMED OUT: $name did not finish within $limit s" >&2
    return 124
  fi
  echo "$name: $((SECONDS - start)) s (exit $rc)"
  return "$rc"
}

phase "installing packages" "$INSTALL_TIMEOUT" ./scripts/install-deps.sh --test

BUILD_DIR=${YELVO_TEST_BUILD_DIR:-build/asan}
JOBS=${YELVO_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DYELVO_SANITIZE=ON \
    -DYELVO_WERROR=ON \
    -DYELVO_BUILD_BENCH=ON
  cmake --build "$BUILD_DIR" -j "$JOBS"
}
export BUILD_DIR JOBS
export -f build
phase "configuring and building" "$BUILD_TIMEOUT" bash -c build

# The whole logs of the programs a failing test started are kept here, one
# folder per test, and named at the end (the run's output holds only their
# tails).
if [ -z "${YELVO_TEST_FAILURE_LOGS:-}" ]; then
  case "$BUILD_DIR" in
    /*) YELVO_TEST_FAILURE_LOGS=$BUILD_DIR/failure-logs ;;
    *) YELVO_TEST_FAILURE_LOGS=$PWD/$BUILD_DIR/failure-logs ;;
  esac
  # An earlier run's logs must not be taken for this run's.
  rm -rf "$YELVO_TEST_FAILURE_LOGS"
fi
export YELVO_TEST_FAILURE_LOGS
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# What a failed CTest test printed, for the summary: the output CTest shows
# after its result line, without the informational log lines.
describe_ctest_failures() {
  awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ && !/\*\*\*Skipped/ && !/\(Disabled\)/ { show = 1; n = 0; print "  " $0; next }
       /^ *[0-9]+\/[0-9]+ Test +#|^ +Start +[0-9]+: |^The following tests|^[0-9]+% tests passed/ { show = 0 }
       show && !/\] \[info\] / && n < 80 { n++; print "    " $0 }' "$1" | head -200
}

ctest_rc=0
CTEST_LOG="$BUILD_DIR/ctest-output.log"
REPEAT_LOG="$BUILD_DIR/ctest-repeat-output.log"
# An earlier run's output must not be summarised as this run's.
rm -f "$CTEST_LOG" "$REPEAT_LOG"
phase "ctest" "$PHASE_TIMEOUT" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure --output-log "$CTEST_LOG" --timeout "$CTEST_TIMEOUT" \
  -j "$JOBS" "$@" || ctest_rc=$?

# One test binary as one process, shuffled, twice; the seed is in its log.
# A binary in which no test case starts or ends for STALL_TIMEOUT seconds
# hangs: its thread stacks are appended to the log, it is killed with
# everything it started, and the test case it was in is named.
# What failed in a shuffled binary's log, for the summary: the test cases
# that failed, the one it crashed or hung in, or the crash after all its
# test cases passed (a sanitizer at exit).
describe_failure() {
  local log=$1 how=$2 failed pending
  failed=$(sed -n 's/^\[  FAILED  \] \([^ ]*\.[^ ]*\).*/\1/p' "$log" | sort -u | tr '\n' ' ')
  # The test case that started last and never ended.
  pending=$(awk '/^\[ RUN      \] / { run = $4; next }
                 /^\[       OK \] |^\[  FAILED  \] / { if ($4 == run) run = "" }
                 END { print run }' "$log")
  if [ -n "$failed" ]; then echo "    failed: $failed"; fi
  if [ "$how" = hung ]; then
    echo "    hung in: ${pending:-<before the first test>}"
  elif [ -n "$pending" ]; then
    echo "    crashed in: $pending"
  elif [ -z "$failed" ]; then
    echo "    crashed after all its test cases passed (at exit):"
  fi
  grep -a -E "Tracer caught|Sanitizer has encountered|ERROR: [A-Za-z]+Sanitizer|runtime error|^SUMMARY: " "$log" | head -4 | sed 's/^/      /'
}

run_shuffled() {
  # path, or path:shard:shards for one of a long binary's shards
  local entry=$1 path bin name log pid progress last idle=0 rc=0 seed shard="" shards="" env_prefix=""
  path=${entry%%:*}
  if [ "$entry" != "$path" ]; then
    shard=${entry#*:}; shards=${shard#*:}; shard=${shard%%:*}
  fi
  bin=$(basename "$path")
  name=$bin
  if [ -n "$shard" ]; then
    name="$bin.shard$shard"
    env_prefix="GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "
  fi
  log="$SHUFFLE_LOGS/$name.log"
  # A seed of our own, so that the summary can name it (1..99999).
  seed=$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))
  local rerun="cd $(dirname "$path") && ${env_prefix}./$bin --gtest_shuffle --gtest_repeat=2 --gtest_random_seed=$seed"
  local started=$SECONDS
  # Its own session, so that a kill reaches the programs it started too.
  (cd "$(dirname "$path")" &&
    if [ -n "$shard" ]; then export GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard; fi &&
    exec setsid "./$bin" --gtest_shuffle --gtest_repeat=2 \
    "--gtest_random_seed=$seed") >"$log" 2>&1 &
  pid=$!
  last=$(grep -c -E '^\[ RUN      \]|^\[       OK \]|^\[  FAILED  \]' "$log" 2>/dev/null || true)
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    progress=$(grep -c -E '^\[ RUN      \]|^\[       OK \]|^\[  FAILED  \]' "$log" 2>/dev/null || true)
    if [ "$progress" != "$last" ]; then
      last=$progress
      idle=0
      continue
    fi
    idle=$((idle + 2))
    if [ "$idle" -ge "$STALL_TIMEOUT" ]; then
      local stuck
      stuck=$(grep -a -E '^\[ RUN      \]' "$log" | tail -1 | sed 's/^\[ RUN      \] //')
      if command -v gdb >/dev/null 2>&1; then
        {
          echo "==== thread stacks of $bin (pid $pid) after $idle s without progress ===="
          timeout 120 gdb -p "$pid" -batch -nx -ex "set pagination off" -ex "thread apply all bt" 2>&1 || true
        } >>"$log.stacks"
      fi
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      [ -f "$log.stacks" ] && cat "$log.stacks" >>"$log" && rm -f "$log.stacks"
      echo "shuffled $name: HUNG in ${stuck:-<before the first test>} (no test started or ended for $idle s; log: $log)"
      { echo "  $name (seed $seed; log: $log; again: $rerun)"; describe_failure "$log" hung; } >"$log.failed"
      grep -a -E "Randomizing" "$log" | head -2
      echo "---- last lines of $name before the hang ----"
      sed -n '/^==== thread stacks of /q;p' "$log" | tail -60
      return 1
    fi
  done
  wait "$pid" || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "shuffled $name: passed in $((SECONDS - started)) s"
    return 0
  fi
  echo "shuffled $name: FAILED with exit $rc after $((SECONDS - started)) s (log: $log)"
  { echo "  $name (exit $rc, seed $seed; log: $log; again: $rerun)"; describe_failure "$log" failed; } >"$log.failed"
  grep -a -E "Randomizing|^\[  FAILED  \]|ERROR: [A-Za-z]+Sanitizer|Sanitizer has encountered|Tracer caught|runtime error" "$log" | head -40
  echo "---- last lines of $name ----"
  tail -40 "$log"
  return 1
}

SHUFFLE_LOGS="$BUILD_DIR/shuffled"
rm -rf "$SHUFFLE_LOGS"
mkdir -p "$SHUFFLE_LOGS"
export SHUFFLE_LOGS
export -f run_shuffled describe_failure
shuffle_rc=0
shuffle_start=$SECONDS
# The end-to-end binary holds most of the pass's time: its test cases run in
# shards, each its own shuffled process, started first.
E2E_SHARDS=${YELVO_E2E_SHUFFLE_SHARDS:-8}
{
  find "$BUILD_DIR/tests" -name 'e2e_test' -type f -perm -u+x | while read -r p; do
    for ((i = 0; i < E2E_SHARDS; i++)); do printf '%s:%d:%d\0' "$p" "$i" "$E2E_SHARDS"; done
  done
  find "$BUILD_DIR/tests" -name '*_test' ! -name 'e2e_test' -type f -perm -u+x -print0 | sort -z
} | xargs -0 -P "$JOBS" -I{} bash -c 'run_shuffled "$1"' _ {} || shuffle_rc=$?
echo "shuffled binaries: $((SECONDS - shuffle_start)) s (exit $shuffle_rc)"

# The tests that start the real programs, again, each twice, in random
# order, so that a flake shows in the run in which it happens.
repeat_rc=0
if [ "${YELVO_TEST_REPEAT_INTEGRATION:-0}" = 1 ]; then
  phase "process, cluster and e2e tests repeated in random order" "$PHASE_TIMEOUT" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure --output-log "$REPEAT_LOG" --timeout "$CTEST_TIMEOUT" \
    -j "$JOBS" -L '^(process|cluster|e2e)$' --repeat until-fail:2 --schedule-random || repeat_rc=$?
fi

# The output's tail is often all that is kept: name the shuffled failures again.
if [ "$shuffle_rc" -ne 0 ]; then
  echo "shuffled binaries that failed:" >&2
  found=0
  for failed in "$SHUFFLE_LOGS"/*.log.failed; do
    [ -f "$failed" ] || continue
    cat "$failed" >&2
    found=1
  done
  # xargs itself failed (a binary could not be started, a signal).
  if [ "$found" = 0 ]; then echo "  none named; xargs ended with $shuffle_rc" >&2; fi
fi

# Likewise for the tests CTest ran: where each failed one went wrong.
if [ "$ctest_rc" -ne 0 ] && [ -f "$CTEST_LOG" ]; then
  echo "CTest tests that failed, and where:" >&2
  describe_ctest_failures "$CTEST_LOG" >&2
fi
if [ "$repeat_rc" -ne 0 ] && [ -f "$REPEAT_LOG" ]; then
  echo "Repeated tests that failed, and where:" >&2
  describe_ctest_failures "$REPEAT_LOG" >&2
fi

if [ "$ctest_rc" -ne 0 ] || [ "$shuffle_rc" -ne 0 ] || [ "$repeat_rc" -ne 0 ]; then
  if [ -d "$YELVO_TEST_FAILURE_LOGS" ] && [ -n "$(ls -A "$YELVO_TEST_FAILURE_LOGS")" ]; then
    echo "whole logs of the programs the failed tests started, one folder per test: $YELVO_TEST_FAILURE_LOGS" >&2
    ls "$YELVO_TEST_FAILURE_LOGS" | sed 's/^/  /' | head -40 >&2
  fi
  echo "tests failed (ctest: $ctest_rc, shuffled binaries: $shuffle_rc, repeated integration tests: $repeat_rc)" >&2
  exit 1
fi
