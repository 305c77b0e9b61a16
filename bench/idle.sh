#!/usr/bin/env bash
# Idle CPU and byte-to-handler latency of the console edition's wait loop.
set -euo pipefail
cd "$(dirname "$0")/.."
"${SBL_BUILD_DIR:-build}/bench/idle_wait" "$@"
