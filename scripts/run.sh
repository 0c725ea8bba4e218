#!/usr/bin/env bash
# Installs what building and running need, builds a release and starts the
# services that are built, in the checkout, with conf/yelvofsx.cfg (data,
# metadata and logs under ./data). Prints where each service listens and
# keeps its files; a service that fails to start shows why. Ctrl-C stops
# everything. One run at a time per log folder: a second one ends before it
# touches anything of the first.
#
# YELVO_RUN_BIN=<folder>: runs the programs of that folder as they are,
# without installing or building.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export YELVOFSX_CONF_DIR=${YELVOFSX_CONF_DIR:-$ROOT/conf}
CONF_FILE=$YELVOFSX_CONF_DIR/${YELVOFSX_CONF_NAME:-yelvofsx.cfg}
if [ ! -f "$CONF_FILE" ]; then
  echo "run.sh: no configuration file $CONF_FILE (set YELVOFSX_CONF_DIR and YELVOFSX_CONF_NAME)" >&2
  exit 1
fi

# setting SECTION KEY DEFAULT: the value the programs use, i.e. the
# environment override (KEY upper-cased, "." and "-" as "_"), else the
# configuration file's value, else DEFAULT.
setting() {
  local section=$1 key=$2 default=$3 env value
  env=$(printf '%s' "$key" | tr 'a-z.-' 'A-Z__')
  if [ -n "${!env+x}" ]; then
    printf '%s' "${!env}"
    return
  fi
  value=$(awk -v want="[$section]" -v key="$key" '
    function trim(s) { gsub(/^[ \t\r]+|[ \t\r]+$/, "", s); return s }
    /^[ \t]*[;#]/ { next }
    /^[ \t]*\[/ { inside = (trim($0) == want); next }
    inside && index($0, "=") > 0 {
      i = index($0, "=")
      if (trim(substr($0, 1, i - 1)) == key) found = trim(substr($0, i + 1))
    }
    END { if (found != "") print found }' "$CONF_FILE")
  printf '%s' "${value:-$default}"
}

# Absolute forms of a comma-separated list of paths (relative to the checkout,
# where the programs run).
abs_paths() {
  local IFS=, out=() p
  for p in $1; do out+=("$(realpath -m "$p")"); done
  printf '%s' "${out[*]}"
}

LOG_DIR=$(abs_paths "$(setting yelvofsx-common logger.dir /tmp/yelvodata-log)")
mkdir -p "$LOG_DIR"
# The services inherit the lock: it is held while any of them runs.
LOCK_FILE=$LOG_DIR/run.sh.lock
exec 9>>"$LOCK_FILE"
if ! flock -n 9; then
  echo "run.sh: another run.sh uses $LOG_DIR (pid $(cat "$LOCK_FILE" 2>/dev/null || echo unknown)); stop it first" >&2
  exit 1
fi
echo $$ >"$LOCK_FILE"

if [ -n "${YELVO_RUN_BIN:-}" ]; then
  BIN=$YELVO_RUN_BIN
else
  ./scripts/build-release.sh
  BIN=$ROOT/build/release/bin
fi

pids=()
names=()

# The log file of PROGRAM's process PID, if it writes one.
own_log() {
  local f
  for f in "$LOG_DIR/$1"-*-"$2".LOG; do
    [ -f "$f" ] && printf '%s' "$f" && return 0
  done
  return 1
}

# True while the TCP port PORT on loopback accepts connections.
port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits until PROGRAM (process PID) runs: its log says so, or, without a
# log file, its port answers and it stays alive. False when it exits first.
wait_until_up() {
  local prog=$1 pid=$2 port=$3 log open_since=0 i
  for ((i = 0; i < 1200; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    if log=$(own_log "$prog" "$pid"); then
      grep -q "ioService is being to run" "$log" && return 0
    elif port_open "$port"; then
      ((open_since == 0)) && open_since=$i
      ((i - open_since >= 20)) && return 0
    fi
    sleep 0.1
  done
  echo "$prog: still starting after 120 s; going on" >&2
  return 0
}

# Why PROGRAM (process PID) ended: what it wrote to standard error, and the
# warnings and errors of its log (of its standard output when it logs to the
# console) when standard error has none.
show_reason() {
  local prog=$1 pid=$2 err="$LOG_DIR/$1.stderr" log
  if [ -s "$err" ]; then
    sed 's/^/  | /' "$err" >&2
    echo >&2
  fi
  log=$(own_log "$prog" "$pid") || log="$LOG_DIR/$prog.stdout"
  if ! grep -q '^[EWF][0-9]' "$err" 2>/dev/null; then
    grep '^[EWF][0-9]' "$log" 2>/dev/null | tail -n 20 | sed 's/^/  | /' >&2 || true
  fi
  echo "  full log: $log" >&2
}

# start_service PROGRAM PORT [LINE...]: starts PROGRAM from the release build
# in the checkout (standard output and error into the log folder), waits until
# it runs and prints its addresses, its files and LINEs. A program that is not
# built is reported and skipped; one that exits during start-up shows why and
# ends the script. Each service runs in a session of its own: Ctrl-C reaches
# this script only, which stops the services one by one.
start_service() {
  local prog=$1 port=$2 pid code log line
  shift 2
  if [ ! -x "$BIN/$prog" ]; then
    echo "$prog: not built yet, not started"
    return 0
  fi
  setsid "$BIN/$prog" >"$LOG_DIR/$prog.stdout" 2>"$LOG_DIR/$prog.stderr" &
  pid=$!
  pids+=("$pid")
  names+=("$prog")
  if ! wait_until_up "$prog" "$pid" "$port"; then
    code=0
    wait "$pid" || code=$?
    unset "pids[$((${#pids[@]} - 1))]" "names[$((${#names[@]} - 1))]"
    echo "$prog: failed to start (exit code $code)" >&2
    show_reason "$prog" "$pid"
    exit 1
  fi
  echo "$prog: running, pid $pid"
  echo "  RPC (baidu_std and HTTP): port $port on all interfaces"
  echo "  metrics: http://127.0.0.1:$port/yelvo_metrics/json"
  echo "           http://127.0.0.1:$port/yelvo_metrics/prometheus"
  for line in "$@"; do echo "  $line"; done
  if log=$(own_log "$prog" "$pid"); then echo "  log: $log"; fi
  echo "  standard output and error: $LOG_DIR/$prog.stdout, .stderr"
}

# One function per service.
start_namespace() {
  local port meta roots root
  port=$(setting yelvofsx-namespace namespace.rpc.port 8101)
  meta=$(abs_paths "$(setting yelvofsx-namespace namespace.meta-dir /tmp/yelvofsx/server)")
  roots=$(abs_paths "$(setting yelvofsx-namespace namespace.mount.local.roots "")")
  local -a list=()
  IFS=, read -ra list <<<"$roots"
  for root in "${list[@]}"; do mkdir -p "$root"; done
  start_service yelvofsx-namespaceservice "$port" "metadata (RocksDB): $meta" \
    "local under-storage roots: ${roots:-none} (files there read as local://<path>)"
}

start_storage() {
  local port dirs caps ns
  port=$(setting yelvofsx-storage storage.rpc.port 6101)
  dirs=$(abs_paths "$(setting yelvofsx-storage storage.data-dirs "")")
  caps=$(setting yelvofsx-storage storage.data-dirs.capacities "")
  ns=$(setting yelvofsx-storage storage.namespace.rpc.address "")
  start_service yelvofsx-storageservice "$port" "cache directories: $dirs (capacities: ${caps:-none, no disk cache})" \
    "namespace service: $ns"
}

# stop_all: stops the services, the last started first (SIGTERM, then
# SIGKILL after 30 s), and reports each.
stop_all() {
  trap - INT TERM EXIT
  local i pid code n order=()
  for i in "${!pids[@]}"; do order=("$i" "${order[@]}"); done
  for i in "${order[@]}"; do
    pid=${pids[$i]}
    kill -TERM "$pid" 2>/dev/null || true
    for ((n = 0; n < 300; n++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    code=0
    wait "$pid" 2>/dev/null || code=$?
    echo "${names[$i]}: stopped (exit code $code)"
  done
  pids=()
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap stop_all EXIT

start_namespace
start_storage

if [ ${#pids[@]} -eq 0 ]; then
  echo "No service program is built yet." >&2
  exit 1
fi
echo "Configuration: $CONF_FILE. Press Ctrl-C to stop."

# A service that ends on its own ends the run.
while true; do
  wait -n "${pids[@]}" 2>/dev/null || true
  for i in "${!pids[@]}"; do
    pid=${pids[$i]}
    if ! kill -0 "$pid" 2>/dev/null; then
      code=0
      wait "$pid" 2>/dev/null || code=$?
      echo "${names[$i]}: ended (exit code $code); stopping the others" >&2
      show_reason "${names[$i]}" "$pid"
      unset "pids[$i]" "names[$i]"
      exit 1
    fi
  done
done
