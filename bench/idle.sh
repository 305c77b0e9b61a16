#!/usr/bin/env bash
# Idle CPU and byte-to-handler latency of the console edition's wait loop; then the idle
# CPU of the real programs, headless and on a terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SBL_BUILD_DIR:-build}
"$build/bench/idle_wait" "$@"
"$build/bench/idle_servers" "$build/sbl" "${1:-10}"
