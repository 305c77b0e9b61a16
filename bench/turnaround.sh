#!/usr/bin/env bash
# Turnaround during transfers paced at 115,200 bps. build/sbl and build/a2client run with
# bench/line_timing.so preloaded, which logs when each reads and writes the line; per
# sector, as median, 99th percentile and maximum, and in total as a share of the
# transfer's wire time (every byte both ways at 10 bits):
#  - server: from the server's read() that brought the Apple II's reply (get) or a
#    sector's last byte (put) to its write() of the next sector (get) or of the reply
#    (put): the server's own time;
#  - whole: the same from the client's write() of those bytes, so it also holds the
#    pty's crossing and the server's waking up (the pty alone takes tens of
#    microseconds or more, on some machines over a hundred).
#
# With RELAY set, build/line_relay (unlogged, with RELAY's options, "-" for none) sits
# between the two: the whole then also holds the relay's hops.
#
#   bench/turnaround.sh [BPS]     (default 115200)
#   RELAY="--hold-ms 0" bench/turnaround.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
bps="${1:-115200}"
shim="$build/bench/line_timing.so"
server="env -u SBL_TIMING_CLIENT SBL_TIMING_LOG=SERVER_LOG $build/sbl 1 $bps"
if [ -n "${RELAY:-}" ]; then
  options=$([ "$RELAY" = - ] || echo "$RELAY")
  server="env -u LD_PRELOAD $build/line_relay $options -- ${server/SBL_TIMING_LOG=/LD_PRELOAD=$shim SBL_TIMING_LOG=}"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 143360 /dev/urandom > R.DSK

# cmd: get or put; the client's commands follow.
measure() {
  local cmd=$1
  shift
  env LD_PRELOAD="$shim" SBL_TIMING_CLIENT=1 SBL_TIMING_LOG="$work/client.log" \
    "$build/a2client" --serve "${server/SERVER_LOG/$work/server.log}" --pace "$bps" --stats "$@" \
    2> client.txt > /dev/null
  local bound
  bound=$(sed -n 's/^stats .*bound_s=\([0-9.]*\).*/\1/p' client.txt)
  { sed 's/$/ C/' client.log; sed 's/$/ S/' server.log; } | sort -n -k1,1 |
    awk -v cmd="$cmd" '
      # fields: ns kind length first last side
      $6 == "C" && $2 == "W" {
        if (cmd == "put") sent = $1
        else if ($3 == 1 && $4 == "06") sent = $1
        next
      }
      $6 == "S" && $2 == "R" { got = $1; next }
      $6 == "S" && $2 == "W" {
        if ((cmd == "get" && $3 >= 100) || (cmd == "put" && $3 == 1 && $4 == "06"))
          if (sent && got >= sent) printf "%.3f %.3f\n", ($1 - got) / 1000, ($1 - sent) / 1000
        sent = 0
      }' > gaps.txt
  for column in 1 2; do
    cut -d' ' -f$column gaps.txt | sort -g |
      awk -v cmd="$cmd" -v what="$([ $column = 1 ] && echo server || echo whole)" -v bound="$bound" '
        { gap[++n] = $1; total += $1 / 1e6 }
        END {
          if (n == 0) { print "  " cmd ": nothing measured"; exit 1 }
          printf "  %s %-6s %d sectors: median %6.1f us, 99th %6.1f us, max %7.1f us; total %.4f s = %.3f%% of %.3f s wire time\n",
                 cmd, what, n, gap[int(n / 2) + 1], gap[int(n * 0.99) + 1], gap[n], total,
                 100 * total / bound, bound
        }'
  done
  rm -f client.log server.log
}

echo "turnaround paced at $bps bps${RELAY:+ through line_relay $RELAY}:"
measure get get R.DSK back.img
cmp -s R.DSK back.img || { echo "get returned different bytes" >&2; exit 1; }
measure put put R.DSK P.DSK
cmp -s R.DSK P.DSK || { echo "put stored different bytes" >&2; exit 1; }
