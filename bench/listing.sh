#!/usr/bin/env bash
# A listing of 300 names served by build/sbl to build/a2client over a pty: wall time
# unpaced, and paced at 115,200 bps against the bound the wire allows (every byte both
# ways at 10 bits). The client checks that every name arrived, in order.
#
#   bench/listing.sh [NAMES]     (default 300)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
names="${1:-300}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pc"
cd "$work/pc"
for i in $(seq 1 "$names"); do : > "$(printf 'F%05d.DSK' "$i")"; done
# The server lists in the directory's own order.
want=$(ls -U | tr '\n' ' ')

run() {
  local label=$1
  shift
  "$build/a2client" --serve "$build/sbl 1 115200" --stats "$@" dir > ../listing.txt 2> ../client.txt
  local got
  got=$(grep -o 'F[0-9]\{5\}\.DSK' ../listing.txt | tr '\n' ' ')
  [ "$got" = "$want" ] || { echo "  $label: the listing came back incomplete or out of order" >&2; exit 1; }
  sed -n 's/^stats .*wall_s=\([0-9.]*\) wire_bytes=\([0-9]*\) bound_s=\([0-9.]*\).*/\1 \2 \3/p' ../client.txt |
    awk -v label="$label" -v n="$names" '{
      printf "  %s: %d names in %.3f s (%d bytes, wire bound at 115200 %.3f s, %+.1f%%)\n",
             label, n, $1, $2, $3, 100 * ($1 / $3 - 1) }'
}

echo "listing of $names names:"
run unpaced
run "paced at 115200" --pace 115200
