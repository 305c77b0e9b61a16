#!/usr/bin/env bash
# The floor under the dialog edition's CPU and turnaround under Wine: what one hand-off
# between two threads costs the program and its wineserver, for an event (the data
# event that wakes the worker) and for a posted message (WM_SERIAL_DATA, WM_XFER_).
# Each round goes there and back, so a one-way hand-off costs half of it. Built with the
# project's own cross compiler, run in a prefix of its own so the wineserver is ours.
#
#   bench/wine_hops.sh [rounds]     (default 20000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds="${1:-20000}"
if ! command -v wine >/dev/null || ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "needs wine and i686-w64-mingw32-g++-posix"
  exit 0
fi
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
i686-w64-mingw32-g++-posix -O2 -static -o "$work/hops.exe" "$top/bench/wine/hops.cpp"
wineboot -i >/dev/null 2>&1
wineserver -w
ticks=$(getconf CLK_TCK)
for kind in e m; do
  wineserver -p 60
  until server=$(pgrep -n wineserver); do sleep 0.1; done
  before=$(awk '{ print $14 + $15 }' "/proc/$server/stat")
  wine "$work/hops.exe" "$kind" "$rounds" | tr -d '\r'
  after=$(awk '{ print $14 + $15 }' "/proc/$server/stat")
  awk -v t="$((after - before))" -v hz="$ticks" -v n="$rounds" \
    'BEGIN { printf "  its wineserver: %.1f us CPU per round\n", t / hz * 1e6 / n }'
  wineserver -k
  wineserver -w
done
