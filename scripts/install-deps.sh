#!/usr/bin/env bash
# Installs every system and Python package that building and testing tavrisk needs.
# Package names are valid on Debian 12 (bookworm) and Debian 13 (trixie).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

APT_PACKAGES=(
  build-essential cmake ninja-build ccache lld pkg-config python3-dev python3-pip
  nlohmann-json3-dev libre2-dev libhowardhinnant-date-dev libtbb-dev
  libeigen3-dev libhnswlib-dev libcurl4-openssl-dev libfmt-dev libabsl-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev openssl
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's own Python refuses pip installs outside a virtual environment; the
# build and test tools go beside the module being tested.
export PIP_BREAK_SYSTEM_PACKAGES=1
PYTHON="${PYTHON:-python3}"
"$PYTHON" -m pip install -q --upgrade pip >/dev/null 2>&1 || true
"$PYTHON" -m pip install -q \
  "scikit-build-core>=0.10" ninja \
  pytest hypothesis pytest-benchmark \
  networkx python-igraph scikit-learn  # graph-algorithm and PCA cross-checks and benchmarks only
