#!/usr/bin/env bash
# Builds a release and runs every benchmark program (or those whose names
# match the first argument, e.g. scripts/bench.sh rpc).
set -euo pipefail
cd "$(dirname "$0")/.."
YELVO_BUILD_BENCH=ON ./scripts/build-release.sh >/dev/null
filter=${1:-}
status=0
for b in $(find build/release/bench -type f -executable -name '*_bench' | sort); do
  name=$(basename "$b")
  if [ -n "$filter" ] && [[ "$name" != *"$filter"* ]]; then continue; fi
  echo "=== $name"
  "$b" || status=1
done
exit $status
