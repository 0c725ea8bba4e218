#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#
#   scripts/install-deps.sh          what building and running the programs need
#   scripts/install-deps.sh --test   the same plus what the tests and the
#                                    benchmarks need (scripts/test.sh, scripts/bench.sh)
#   scripts/install-deps.sh --clang  --test plus clang (scripts/check-thread-safety.sh)
#
# Idempotent and silent when nothing is missing.
set -euo pipefail

BUILD_AND_RUN=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git python3
  # protocol and serialisation
  libprotobuf-dev protobuf-compiler libflatbuffers-dev flatbuffers-compiler
  # libraries
  libgflags-dev libspdlog-dev libfmt-dev
  libboost-dev libboost-filesystem-dev libboost-regex-dev libboost-system-dev
  libboost-thread-dev libboost-stacktrace-dev libboost-program-options-dev
  libtbb-dev rapidjson-dev librapidxml-dev libmxml-dev
  libssl-dev libcurl4-openssl-dev libzstd-dev liblz4-dev libsnappy-dev zlib1g-dev
  libcctz-dev libjemalloc-dev uuid-dev libabsl-dev libconcurrentqueue-dev
  librocksdb-dev libraft-dev libuv1-dev
  libsqlite3-dev libsqlitecpp-dev
  # the JVM bridge: JNI headers and javac at build time, the VM at run time
  openjdk-17-jdk-headless
  # the shipped authentication plug-in: Cyrus SASL and its PLAIN,
  # user-database and GSSAPI modules, and MIT Kerberos (keytab checks)
  libsasl2-dev libsasl2-modules libsasl2-modules-gssapi-mit libkrb5-dev
)

TEST_AND_BENCH=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # tools the tests call: promtool, the openssl, zstd and jq commands, crcmod,
  # python3-protobuf (independent protobuf encoder of the table-store tests),
  # snappy (independently compressed RPC bodies),
  # RocksDB's ldb (reads stored metadata independently of the backend),
  # hdfs-cli (an independent Hadoop IPC client) and Hadoop's published
  # .proto files (reference of the copies in src/hadoop/proto)
  prometheus openssl zstd jq python3-crcmod python3-snappy python3-protobuf rocksdb-tools
  # python3-botocore: the reference signer of the object-store request tests
  python3-botocore
  # the example client of docs/clients.md, which an end-to-end test runs
  python3-flatbuffers python3-zstandard
  hdfs-cli golang-github-colinmarc-hdfs-dev
  # node for the S3 peer of the object-store tests (below)
  nodejs
  # saslpasswd2: the SASL user database of the plug-in tests; a KDC of
  # their own and kinit for the Kerberos tests
  sasl2-bin krb5-kdc krb5-admin-server krb5-user
  # the FUSE file system of the hung-mount tests (tests/e2e/hang_fs.h):
  # fusermount3 and libfuse3
  fuse3 libfuse3-dev
)

# The S3 peer of the object-store tests, from the npm registry, pinned.
S3RVER_VERSION=3.7.1
S3RVER_DIR=${YELVO_S3RVER_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/yelvo-s3rver}

install_s3rver() {
  local marker="$S3RVER_DIR/node_modules/s3rver/package.json"
  if [ -f "$marker" ] && grep -q "\"version\": \"$S3RVER_VERSION\"" "$marker"; then
    return 0
  fi
  echo "Installing s3rver $S3RVER_VERSION into $S3RVER_DIR"
  mkdir -p "$S3RVER_DIR"
  npm install --silent --no-audit --no-fund --prefix "$S3RVER_DIR" "s3rver@$S3RVER_VERSION" >/dev/null
}

packages=("${BUILD_AND_RUN[@]}")
case "${1:-}" in
  "") ;;
  --test) packages+=("${TEST_AND_BENCH[@]}") ;;
  --clang) packages+=("${TEST_AND_BENCH[@]}" clang) ;;
  *)
    echo "usage: $0 [--test | --clang]" >&2
    exit 2
    ;;
esac

# Debian packages npm apart from node; some node packages bring their own.
if [ "${1:-}" != "" ] && ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

case "${1:-}" in
  --test | --clang) install_s3rver ;;
esac
