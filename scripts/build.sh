#!/usr/bin/env bash
# Configures and builds the monitor, the simulator, tests and benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build ${JOBS:+-j "$JOBS"}
