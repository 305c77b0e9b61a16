#!/usr/bin/env bash
# What a USB adapter's reply delay costs a transfer, and whether the cable check
# foretells it. build/line_relay stands in for the adapter on the PC: --hold-ms N holds
# the Apple II's bytes until 62 have come or its N ms timer runs out (FTDI's default
# is 16 ms; low-latency mode makes it 1 ms).
#  - a put and a get paced at 115,200 bps through the relay without hold and with each
#    hold in HOLDS (default "16"), wall time against the wire bound;
#  - the cable check through a loopback plug with the same hold: its reply delay and
#    the whole transfer it predicts at 115,200 bps, against the measured one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
holds="${HOLDS:-16}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 143360 /dev/urandom > random.img

# Paced put and get through the relay; prints one row each, and the mean wall time.
transfers() {
  rm -f R.DSK
  "$build/a2client" --serve "$build/line_relay --hold-ms $1 -- $build/sbl 1 115200" \
    --pace 115200 --stats put random.img R.DSK get R.DSK back.img 2>&1 | grep '^stats' |
    awk -v hold="$1" '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
           printf "  hold %2d ms, %s: wall %.3f s, bound %.3f s, %+.2f%%\n", hold, v["cmd"],
                  v["wall_s"], v["bound_s"], 100 * (v["wall_s"] / v["bound_s"] - 1)
           sum += v["wall_s"]; n++ }
         END { printf "mean %.3f\n", sum / n > "/dev/stderr" }' 2> mean.txt
  cmp -s random.img back.img || { echo "get returned different bytes" >&2; exit 1; }
}

echo "paced at 115200 bps through the relay (wall against the wire bound):"
transfers 0
for h in $holds; do
  transfers "$h"
  measured=$(awk '{ print $2 }' mean.txt)
  "$build/line_relay" --hold-ms "$h" --loop -- \
    sh -c "exec \"$build/a2client\" --device \"\$SBL_COM1\" loopback" > check.txt || true
  echo "  cable check through a loopback plug with a $h ms hold:"
  grep -E '^(Reply delay|  at 115200 bps)' check.txt | sed 's/^ */    /'
  predicted=$(awk '/^  at 115200 bps:/ { print $(NF - 4) }' check.txt)
  awk -v p="$predicted" -v m="$measured" \
    'BEGIN { printf "    predicted %.2f s, measured %.2f s (mean of put and get): %+.1f%%\n",
             p, m, 100 * (p / m - 1) }'
done
