#!/usr/bin/env bash
# Turnaround of the dialog edition's worker and jobs under Wine (the job probe over a
# pty, as in dialog_transfer.sh), paced at 115,200 bps. Only the client's side can be
# timed (the program is a 32-bit Windows process): bench/line_timing.so preloaded into
# build/a2client logs its line's read()s and write()s, and per sector the time from the
# client's write of its reply (get) or of a copy's last byte (put) to its read of the
# server's next sector (get) or of the reply (put) is the server's turnaround plus two
# pty crossings (tens of microseconds each). Sums as a share of the wire time, as in
# turnaround.sh, and the wall time against the wire bound.
#
#   bench/dialog_turnaround.sh [BPS]     (default 115200)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
bps="${1:-115200}"
[ -x "$build/windows/job_probe.exe" ] || { echo "dialog edition not built; skipped"; exit 0; }
export SBL_WINEPREFIX="$build/wine/bench-prefix"
export SBLWIN_EXE="${SBLWIN_EXE:-$build/windows/job_probe.exe}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 143360 /dev/urandom > R.IMG

measure() {
  local cmd=$1
  shift
  env LD_PRELOAD="$build/bench/line_timing.so" SBL_TIMING_CLIENT=1 SBL_TIMING_LOG="$work/client.log" \
    "$build/a2client" --serve "env -u LD_PRELOAD $build/sblwin serve 1 $bps" --terminal inherit \
    --settle 300 --pace "$bps" --stats --log client.txt "$@" > /dev/null
  local bound wall
  bound=$(sed -n 's/^stats .*bound_s=\([0-9.]*\).*/\1/p' client.txt)
  wall=$(sed -n 's/^stats .*wall_s=\([0-9.]*\).*/\1/p' client.txt)
  # fields: ns kind length first last
  awk -v cmd="$cmd" '
    $2 == "W" { if (cmd == "get" && $3 == 1 && $4 == "06") sent = $1; if (cmd == "put") sent = $1; next }
    $2 == "R" && sent {
      if ((cmd == "get" && $3 >= 1) || (cmd == "put" && $4 == "06")) { printf "%.3f\n", ($1 - sent) / 1000; sent = 0 }
    }' client.log | sort -g > gaps.txt
  awk -v cmd="$cmd" -v bound="$bound" -v wall="$wall" '
    { gap[++n] = $1; total += $1 / 1e6 }
    END {
      if (n == 0) { print "  " cmd ": nothing measured"; exit 1 }
      printf "  %s %d replies: median %6.1f us, 99th %7.1f us, max %7.1f us; total %.3f s = %.2f%% of %.3f s wire time; wall %+.2f%% of the bound\n",
             cmd, n, gap[int(n / 2) + 1], gap[int(n * 0.99) + 1], gap[n], total, 100 * total / bound, bound,
             100 * (wall / bound - 1)
    }' gaps.txt
  rm -f client.log
}

echo "dialog edition (job probe) paced at $bps bps, as the client sees it:"
measure put put R.IMG P.DSK
measure get get P.DSK back.img
cmp -s R.IMG back.img || { echo "the image that came back differs" >&2; exit 1; }
