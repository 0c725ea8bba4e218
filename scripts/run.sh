#!/usr/bin/env bash
# Installs what is missing, builds a release, and starts the services on
# localhost with conf/yelvofsx.cfg. Metadata, logs, cache and the local-disk
# under-storage live under ./data. Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-release.sh

DATA=$PWD/data
mkdir -p "$DATA/log" "$DATA/meta" "$DATA/storage" "$DATA/ufs"
export YELVOFSX_CONF_DIR=$PWD/conf
export LOGGER_DIR=$DATA/log
export NAMESPACE_META_DIR=$DATA/meta
export STORAGE_DATA_DIRS=$DATA/storage
export YELVOFSX_FILESTORE_LOCAL_ROOT=$DATA/ufs

BIN=build/release/bin
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

started=0
if [ -x "$BIN/yelvofsx-namespaceservice" ]; then
  "$BIN/yelvofsx-namespaceservice" &
  pids+=($!)
  started=1
  echo "namespace service: pid $!, metadata in $DATA/meta"
fi
if [ -x "$BIN/yelvofsx-storageservice" ]; then
  sleep 1
  "$BIN/yelvofsx-storageservice" &
  pids+=($!)
  started=1
  echo "storage service: pid $!, RPC and metrics on 127.0.0.1:6101"
fi
if [ "$started" -eq 0 ]; then
  echo "No service program is built yet (see README: what is not done yet)."
  exit 1
fi
echo "logs in $DATA/log; press Ctrl-C to stop"
wait -n "${pids[@]}"
