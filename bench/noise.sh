#!/usr/bin/env bash
# Seeded noise series: gets and puts of random and of mixed images (random, all-zero and
# run-heavy sectors) over a line that flips, drops and inserts bytes,
# counted as exact, corrupt but reported good, WITH ERRORS, or stalled. Options go to
# build/bench/noise_series (--count N per row and direction, default 20; --seed S;
# --jobs J; --build DIR to measure another build's sbl; --server CMD; --images random,
# mixed or both; --rows I,J to run only those rows, counted from 0).
set -euo pipefail
cd "$(dirname "$0")/.."
"${SBL_BUILD_DIR:-build}/bench/noise_series" "$@"
