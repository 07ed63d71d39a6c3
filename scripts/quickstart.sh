#!/usr/bin/env bash
# Builds and installs the Python module, then runs the quickstart example.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export PIP_BREAK_SYSTEM_PACKAGES=1
python3 -m pip install -q .
python3 examples/quickstart.py
