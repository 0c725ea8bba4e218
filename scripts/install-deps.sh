#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing
# when all packages are present.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git python3
  # protocol and serialisation
  libprotobuf-dev protobuf-compiler libflatbuffers-dev flatbuffers-compiler
  # runtime libraries
  libgflags-dev libspdlog-dev libfmt-dev
  libboost-dev libboost-filesystem-dev libboost-regex-dev libboost-system-dev
  libboost-thread-dev libboost-stacktrace-dev libboost-program-options-dev
  libtbb-dev rapidjson-dev librapidxml-dev libmxml-dev
  libssl-dev libcurl4-openssl-dev libzstd-dev liblz4-dev libsnappy-dev zlib1g-dev
  libcctz-dev libjemalloc-dev uuid-dev libabsl-dev libconcurrentqueue-dev
  librocksdb-dev libraft-dev libuv1-dev
  libsqlite3-dev libsqlitecpp-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev prometheus openssl jq
  python3-crcmod zstd
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
